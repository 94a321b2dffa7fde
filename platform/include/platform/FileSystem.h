// Whether a path names a regular file, and its content, asked before a
// library is opened. Paths are UTF-16, as everywhere else.
#ifndef PLATFORM_FILESYSTEM_H
#define PLATFORM_FILESYSTEM_H

#include <stdint.h>

#include <string>

#include "platform/Text.h"

namespace platform {

// Empty for an existing regular file; otherwise why the path is none, in words
// for a message: "no such file", "is a FIFO, not a regular file", ... Found
// without reading, so that a FIFO or a device is neither waited on nor disturbed.
// *exists (when given) tells whether the path names anything at all.
std::string WhyNotAFile(const WString& path, bool* exists = nullptr);
// What tells a regular file's state on disk, found without reading it:
// which file it is, its size and the times it last changed (on Linux its
// device, inode, size and times of status change and of modification, which
// every write moves; on Windows its file id, size, attributes and times of
// last write and of change, which every write and every setting of its
// times moves). Equal states say that nothing was written to the file
// in between, as far as its times can tell: a write within the file system's
// tick of the last one may leave them as they were.
struct FileState {
    uint64_t parts[5];
    bool operator==(const FileState& other) const {
        for (int i = 0; i < 5; ++i)
            if (parts[i] != other.parts[i]) return false;
        return true;
    }
};
// False for what is no regular file, or nothing. *settledSeconds: how long
// ago the file last changed, by the system's clock, in whole seconds (0 for
// a time ahead of the clock).
bool FileStateOf(const WString& path, FileState* state, int64_t* settledSeconds);
// The whole content of a regular file; false and *error (when given) otherwise.
// Anything else (a FIFO, a device, a directory) is refused without being read.
bool ReadFile(const WString& path, std::string* content, std::string* error = nullptr);
// Writes the content as the whole file, replacing what was there; false
// when it could not.
bool WriteFile(const WString& path, const std::string& content);

}  // namespace platform

#endif  // PLATFORM_FILESYSTEM_H
