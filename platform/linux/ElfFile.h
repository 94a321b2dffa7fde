// POSIX backend: what the dynamic loader takes on trust from a shared
// library's file, read and checked before the library is handed to it, and
// the libraries of the plug-in's own that it needs. Shared by the backend's
// files; not part of the platform interface.
#ifndef PLATFORM_LINUX_ELFFILE_H
#define PLATFORM_LINUX_ELFFILE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {

// What a shared library's file says to the loader, as far as a load needs.
struct ElfFile {
    // Why it is no shared library that this process's loader can load
    // without harm; empty when it may be handed over.
    std::string problem;
    // With a problem: the file is no ELF library of this process's kind
    // (class, byte order, machine), which the loader passes over when it
    // searches a folder for a library.
    bool foreign = false;
    // Without a problem: what its dynamic section names. DT_NEEDED in
    // order; DT_RUNPATH and DT_RPATH where it has them.
    std::vector<std::string> needed;
    std::unique_ptr<std::string> runPath, rPath;
};

// Reads the open file of the given size. The loader maps the segments and
// follows the offsets, sizes and indices of the headers, the dynamic section
// and the tables it names without checking them; here every one of them
// must lie within the file and its loaded segments, and every chain must
// end. What the library's code and data then do is beyond any check.
ElfFile ReadElfFile(int fd, uint64_t size);

// ReadElfFile's problem alone.
std::string CheckElfFile(int fd, uint64_t size);

// Why a library of the plug-in's own, one that it (or one of those, in turn)
// needs and that the loader finds through their run paths ($ORIGIN,
// DT_RUNPATH, DT_RPATH), is no library to load: the reason names the
// library. Empty when there is none or all are sound. Libraries the loader
// finds elsewhere (LD_LIBRARY_PATH, its cache, the system's folders) and
// those already loaded are the system's, not looked at. *own says whether
// there was any of the plug-in's own.
std::string CheckOwnLibraries(const std::string& path, const ElfFile& file, bool* own);

}  // namespace platform

#endif  // PLATFORM_LINUX_ELFFILE_H
