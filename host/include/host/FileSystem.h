/// Files and paths, for hosts and tests. Paths are UTF-16, as everywhere else.
/// @file
#ifndef APPCORE_HOST_FILESYSTEM_H
#define APPCORE_HOST_FILESYSTEM_H

#include <string>

#include "host/Text.h"

namespace appcore {
namespace host {

/// The whole content of a regular file; false and *error (when given) otherwise.
/// Anything else (a FIFO, a device, a directory) is refused without being read.
bool ReadFile(const WString& path, std::string* content, std::string* error = nullptr);
/// Writes the content as the whole file, replacing what was there; false
/// when it could not.
bool WriteFile(const WString& path, const std::string& content);
/// Removes a file; false when it could not.
bool RemoveFile(const WString& path);
/// Empty for an existing regular file; otherwise why the path is none, in words
/// for a message: "no such file", "is a FIFO, not a regular file", ... Found
/// without reading, so that a FIFO or a device is neither waited on nor disturbed.
/// *exists (when given) tells whether the path names anything at all.
std::string WhyNotAFile(const WString& path, bool* exists = nullptr);
/// True for an existing regular file.
bool IsFile(const WString& path);
/// Makes one directory (not its parents); false when it could not.
bool MakeDirectory(const WString& path);
/// Removes a directory that is empty; false when it could not.
bool RemoveEmptyDirectory(const WString& path);

/// True for a path that does not depend on the current directory.
bool IsAbsolutePath(const WString& path);
/// The path made absolute against the current directory (and, on Windows,
/// normalised to backslashes).
WString AbsolutePath(const WString& path);
/// Everything up to and including the last separator; empty when there is none.
WString DirectoryOf(const WString& path);
/// The folder for temporary files, with a trailing separator.
WString TempDirectory();

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_FILESYSTEM_H
