// Windows backend: what the loader takes on trust from a DLL's file, checked
// before the DLL is handed to it. Shared by the backend's files; not part of
// the platform interface.
#ifndef PLATFORM_WIN_PEFILE_H
#define PLATFORM_WIN_PEFILE_H

#include <stdint.h>
#include <windows.h>

#include <string>

#include "platform/Text.h"

namespace platform {

// What a look at a file before it is loaded found.
enum class FileLook {
    kOpen,      // a regular file, open for reading
    kNotAFile,  // nothing, or no regular file
    kUnread,    // a regular file that cannot be opened for reading
};

// A file opened for a look before it is loaded, in one open where
// WhyNotAFile and then ReadFile take three: kOpen with the handle, which the
// caller closes, in *file and the file's size in *size; kNotAFile with
// WhyNotAFile's words in *problem and *exists as it sets it; kUnread with
// why in *problem. vetted: FileStateOf has just taken the path for a
// regular file, which rules out the reserved device names already.
FileLook LookAtFile(const WString& path, bool vetted, HANDLE* file, uint64_t* size, std::string* problem,
                    bool* exists);

// Why the open file of the given size is no DLL that this process's loader
// can load without harm; empty when it may be handed over. The headers, the
// section table and the import table must describe an image that lies
// within the file and within itself; the loader, and the image's own
// start-up code, follow them without checking all of them. The file is read
// only where the checks look; should a read fail, the file is the loader's
// to try, as one that cannot be opened is.
std::string CheckPeFile(HANDLE file, uint64_t size);

}  // namespace platform

#endif  // PLATFORM_WIN_PEFILE_H
