// Windows backend of the file checks, shared: the look at a file before it is loaded.
// Windows backend: a file opened for a look before it is loaded, and its
// state on disk. Shared by the backend's files; not part of the platform
// interface.
#ifndef PLATFORM_WIN_FILELOOK_H
#define PLATFORM_WIN_FILELOOK_H

#include <stdint.h>
#include <windows.h>

#include <string>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace platform {

// What a look at a file before it is loaded found.
enum class FileLook {
    kOpen,      // a regular file, open for reading
    kNotAFile,  // nothing, or no regular file
    kUnread,    // a regular file that cannot be opened for reading
    kBusy,      // a regular file that another open holds for writing or deleting
};

// A file opened for a look before it is loaded, in one open where
// WhyNotAFile and then ReadFile take three: kOpen with the handle, which the
// caller closes, in *file and the file's size in *size; kNotAFile with
// WhyNotAFile's words in *problem and *exists as it sets it; kUnread with
// why in *problem; kBusy with why in *problem, when the file stayed open
// elsewhere for writing, deleting or renaming for a while (a rename in
// progress takes a moment). The handle shares reading only: while it is open, the
// file can be neither written nor deleted, nor renamed, nor replaced by a
// rename onto its path.
FileLook LookAtFile(const WString& path, HANDLE* file, uint64_t* size, std::string* problem, bool* exists);

// FileStateOf for an open file: which file it is (the volume's serial number
// and the file's id), its size and its times of last write and of change.
bool FileStateOfOpen(HANDLE file, FileState* state, int64_t* settledSeconds);

}  // namespace platform

#endif  // PLATFORM_WIN_FILELOOK_H
