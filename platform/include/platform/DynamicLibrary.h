// Loading of shared libraries and look-up of their exports.
#ifndef PLATFORM_DYNAMICLIBRARY_H
#define PLATFORM_DYNAMICLIBRARY_H

#include <stdint.h>

#include <string>

#include "platform/Text.h"

namespace platform {

typedef struct LibraryObject* LibraryHandle;

class CheckedFiles;

// The path is UTF-16 and names the file as given; on Linux it is converted to
// UTF-8. A library given by its full path whose imports the system's
// ordinary search misses has them looked for in its own folder first, then
// beside the program (on Linux its run path, e.g. $ORIGIN, does that).
// Null on failure; then *error (when given) says why. With checked, a file
// that it holds in the state it still has is not read again.
LibraryHandle OpenLibrary(const IAPP_interface::WChar* path, std::string* error = nullptr,
                          CheckedFiles* checked = nullptr);
// Null when the library has no such export.
void* FindSymbol(LibraryHandle library, const char* name);
void CloseLibrary(LibraryHandle library);
// The address range that the loaded library's image spans, so that pointers
// into its code and data can be told apart before it is freed. False when
// the system cannot tell.
bool LibraryImageRange(LibraryHandle library, uintptr_t* begin, uintptr_t* end);

// Full path of the running executable's folder, with a trailing separator;
// empty when it cannot be told, or on Linux when its name is not UTF-8.
WString ExecutableDirectory();

// File name of a library built under the base name: "AppCore.dll" on Windows,
// "libAppCore.so" elsewhere.
WString LibraryFileName(const WString& baseName);

// RAII owner of one loaded library.
class Library {
public:
    Library() = default;
    explicit Library(LibraryHandle handle) : m_hLib(handle) {}
    ~Library() { Reset(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept : m_hLib(other.Release()) {}
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            Reset();
            m_hLib = other.Release();
        }
        return *this;
    }

    LibraryHandle Get() const { return m_hLib; }
    explicit operator bool() const { return m_hLib != nullptr; }
    void* Symbol(const char* name) const { return FindSymbol(m_hLib, name); }
    LibraryHandle Release() {
        LibraryHandle h = m_hLib;
        m_hLib = nullptr;
        return h;
    }
    void Reset() {
        if (m_hLib) CloseLibrary(Release());
    }

private:
    LibraryHandle m_hLib = nullptr;
};

}  // namespace platform

#endif  // PLATFORM_DYNAMICLIBRARY_H
