// Whether a path names a regular file, and its content, asked before a
// library is opened. Paths are UTF-16, as everywhere else.
#ifndef PLATFORM_FILESYSTEM_H
#define PLATFORM_FILESYSTEM_H

#include <string>

#include "platform/Text.h"

namespace platform {

// Empty for an existing regular file; otherwise why the path is none, in words
// for a message: "no such file", "is a FIFO, not a regular file", ... Found
// without reading, so that a FIFO or a device is neither waited on nor disturbed.
// *exists (when given) tells whether the path names anything at all.
std::string WhyNotAFile(const WString& path, bool* exists = nullptr);
// The whole content of a regular file; false and *error (when given) otherwise.
// Anything else (a FIFO, a device, a directory) is refused without being read.
bool ReadFile(const WString& path, std::string* content, std::string* error = nullptr);

}  // namespace platform

#endif  // PLATFORM_FILESYSTEM_H
