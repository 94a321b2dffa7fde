// POSIX backend: what the dynamic loader takes on trust from a shared
// library's file, checked before the library is handed to it. Shared by the
// backend's files; not part of the platform interface.
#ifndef PLATFORM_LINUX_ELFFILE_H
#define PLATFORM_LINUX_ELFFILE_H

#include <stdint.h>

#include <string>

namespace platform {

// Why the open file of the given size is no shared library that this
// process's loader can load without harm; empty when it may be handed over.
// The loader maps the segments and follows the offsets, sizes and indices
// of the headers, the dynamic section and the tables it names without
// checking them; here every one of them must lie within the file and its
// loaded segments, and every chain must end. What the library's code and
// data then do is beyond any check.
std::string CheckElfFile(int fd, uint64_t size);

}  // namespace platform

#endif  // PLATFORM_LINUX_ELFFILE_H
