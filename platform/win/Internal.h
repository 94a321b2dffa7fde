// What the Windows backends share, the platform's and the host library's: an
// owned handle. Not part of any interface.
#ifndef PLATFORM_WIN_INTERNAL_H
#define PLATFORM_WIN_INTERNAL_H

#include <windows.h>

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
    bool valid() const { return m_h && m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

}  // namespace platform

#endif  // PLATFORM_WIN_INTERNAL_H
