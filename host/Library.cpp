// The host library's owner of a loaded library, over the platform's loader.
#include "host/Library.h"

#include "platform/DynamicLibrary.h"

namespace appcore {
namespace host {

namespace {
platform::LibraryHandle Handle(void* library) { return static_cast<platform::LibraryHandle>(library); }
}  // namespace

// The self check keeps a self-assignment from closing the very library it should keep. Nulling the
// other's handle leaves one owner, so the library is closed once.
Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        Close();
        m_pHandle = other.m_pHandle;
        other.m_pHandle = nullptr;
    }
    return *this;
}

bool Library::Open(const WString& path, std::string* error) {
    // Closed before the attempt, so a failed Open leaves nothing open rather than the earlier
    // library.
    Close();
    std::string why;
    m_pHandle = platform::OpenLibrary(path.c_str(), &why);
    if (!m_pHandle && error) *error = why;
    return m_pHandle != nullptr;
}

void* Library::Symbol(const char* name) const {
    return m_pHandle ? platform::FindSymbol(Handle(m_pHandle), name) : nullptr;
}

void Library::Close() {
    if (m_pHandle) platform::CloseLibrary(Handle(m_pHandle));
    // Null makes a later Close, such as the destructor's, do nothing.
    m_pHandle = nullptr;
}

}  // namespace host
}  // namespace appcore
