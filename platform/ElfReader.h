// The ELF reader: what the dynamic loader takes on trust from a shared
// library's file, read and checked before the library is handed to it.
// Portable byte parsing over ElfSource, built on every platform; the POSIX
// backend reads its libraries through it. Not part of the platform interface.
#ifndef PLATFORM_ELFREADER_H
#define PLATFORM_ELFREADER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Where the reader gets a file's bytes.
class ElfSource {
public:
    virtual ~ElfSource() = default;
    // Reads all of [offset, offset + size) into buffer; false with *error
    // saying why when it cannot.
    virtual bool Read(uint64_t offset, void* buffer, size_t size, std::string* error) = 0;
};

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

// Reads the file of the given size, for a loader that maps pages of
// pageSize bytes. The loader maps the segments and follows the offsets,
// sizes and indices of the headers, the dynamic section and the tables it
// names without checking them; here every one of them must lie within the
// file and its loaded segments, and every chain must end. What the
// library's code and data then do is beyond any check.
ElfFile ReadElfFile(ElfSource& source, uint64_t size, uint64_t pageSize);

}  // namespace platform

#endif  // PLATFORM_ELFREADER_H
