// POSIX backend: what the dynamic loader takes on trust from a shared
// library's file, read by the ELF reader before the library is handed to it,
// and the libraries of the plug-in's own that it needs. Shared by the backend's
// files; not part of the platform interface.
#ifndef PLATFORM_LINUX_ELFFILE_H
#define PLATFORM_LINUX_ELFFILE_H

#include <stdint.h>

#include <string>

#include "../ElfReader.h"

namespace platform {

// The ELF reader's look (ReadElfFile of ElfReader.h) at the open file of
// the given size, for this process's loader.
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
