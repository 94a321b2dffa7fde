// Windows backend: what the loader takes on trust from a DLL's file, checked
// before the DLL is handed to it. Shared by the backend's files; not part of
// the platform interface.
#ifndef PLATFORM_WIN_PEFILE_H
#define PLATFORM_WIN_PEFILE_H

#include <string>

namespace platform {

// Why the file's bytes are no DLL that this process's loader can load
// without harm; empty when they may be handed over. The headers, the
// section table and the import table must describe an image that lies
// within the file and within itself; the loader, and the image's own
// start-up code, follow them without checking all of them.
std::string CheckPeFile(const std::string& file);

}  // namespace platform

#endif  // PLATFORM_WIN_PEFILE_H
