// Loading of shared libraries and look-up of their exports.
#ifndef PLATFORM_DYNAMICLIBRARY_H
#define PLATFORM_DYNAMICLIBRARY_H

#include <stdint.h>

#include <string>
#include <unordered_map>

#include "platform/FileSystem.h"
#include "platform/Lock.h"
#include "platform/Text.h"

namespace platform {

typedef struct LibraryObject* LibraryHandle;

// The files that passed the look before a load, by path, each with its state
// as it was when it was read: a load of one whose state is still that skips
// reading it again (a plug-in unloaded and loaded anew). A file is
// remembered only once its last change is some seconds old, so that a write
// within the same tick of the file system's clock (2 s on FAT) is never
// taken for no change. Safe from any thread.
class CheckedFiles {
public:
    explicit CheckedFiles(int64_t settleSeconds = 3) : m_nSettle(settleSeconds) {}
    CheckedFiles(const CheckedFiles&) = delete;
    CheckedFiles& operator=(const CheckedFiles&) = delete;

    bool Holds(const WString& path, const FileState& state) {
        Guard guard(m_Lock);
        auto it = m_Files.find(path);
        return it != m_Files.end() && it->second == state;
    }

    // Nothing is remembered when there is no room: the file is read again.
    void Remember(const WString& path, const FileState& state, int64_t settledSeconds) noexcept {
        Guard guard(m_Lock);
        try {
            if (settledSeconds < m_nSettle) {
                m_Files.erase(path);
                return;
            }
            // A catalogue's worth; beyond that they are let go together
            // rather than kept without bound.
            if (m_Files.size() >= kMost && !m_Files.count(path)) m_Files.clear();
            m_Files[path] = state;
        } catch (...) {
        }
    }

    void Forget(const WString& path) noexcept {
        Guard guard(m_Lock);
        m_Files.erase(path);
    }

private:
    enum { kMost = 4096 };
    class Guard {
    public:
        explicit Guard(Mutex& m) : m_Mutex(m) { m_Mutex.Enter(); }
        ~Guard() { m_Mutex.Leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Mutex& m_Mutex;
    };

    const int64_t m_nSettle;
    Mutex m_Lock;
    std::unordered_map<WString, FileState> m_Files;
};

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

// Full path of the running executable's folder, with a trailing separator.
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
