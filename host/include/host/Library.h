/// The host library's owner of one loaded library.
/// @file
/// One loaded library, closed when its owner goes: what CoreModule and
/// PluginLibrary each hold.
#ifndef APPCORE_HOST_LIBRARY_H
#define APPCORE_HOST_LIBRARY_H

#include <string>

#include "host/Text.h"

namespace appcore {
namespace host {

/// Owns the system's handle of one library, opened by path.
class Library {
public:
    Library() = default;
    /// Closes the library.
    ~Library() { Close(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    /// Takes the other's library, which then holds none.
    Library(Library&& other) noexcept : m_pHandle(other.m_pHandle) { other.m_pHandle = nullptr; }
    /// Closes what this held, then takes the other's library.
    Library& operator=(Library&& other) noexcept;

    /// Opens the library (its static constructors run); what was open before
    /// is closed first. False when it does not load; then *error (when given)
    /// holds the system's reason.
    bool Open(const WString& path, std::string* error = nullptr);
    /// True between a successful Open and Close.
    bool IsOpen() const { return m_pHandle != nullptr; }
    /// An export of the library; null when there is none or nothing is open.
    void* Symbol(const char* name) const;
    /// Unloads the library (its static destructors run when this was the
    /// last handle to it); nothing when none is open.
    void Close();

private:
    void* m_pHandle = nullptr;  ///< the platform's library handle
};

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_LIBRARY_H
