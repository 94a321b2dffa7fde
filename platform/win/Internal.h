// Windows backends' shared helpers: an owned handle and the system's words for an error.
// What the Windows backends share, the platform's and the host library's: an
// owned handle and the system's words for an error. Not part of any interface.
#ifndef PLATFORM_WIN_INTERNAL_H
#define PLATFORM_WIN_INTERNAL_H

#include <windows.h>

#include <string>

namespace platform {

// A kernel handle, closed with its owner; null and INVALID_HANDLE_VALUE are
// both no handle.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() {
        if (valid()) ::CloseHandle(m_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    // Gives the handle up to the caller, who closes it.
    HANDLE release() {
        HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return h;
    }
    bool valid() const { return m_h && m_h != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (valid()) ::CloseHandle(m_h);
        m_h = h;
    }

private:
    HANDLE m_h;
};

// FormatMessage's text for an error code, without the line end and closing
// full stop it adds; empty where the system has none.
inline std::string SystemErrorText(DWORD code) {
    char buf[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                               sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    return std::string(buf, n);
}

}  // namespace platform

#endif  // PLATFORM_WIN_INTERNAL_H
