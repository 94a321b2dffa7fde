// Windows backend of the host library's message loop: user32's own.
#include "host/MessageLoop.h"

#include <windows.h>

#include <string>

namespace appcore {
namespace host {

namespace {

// Carries the class name into MatchClass and the answer back. It can live on the caller's stack,
// because EnumThreadWindows returns only after its last callback.
struct WindowSearch {
    const wchar_t* className;
    bool found;
};

BOOL CALLBACK MatchClass(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    wchar_t name[256];
    const int n = ::GetClassNameW(window, name, sizeof name / sizeof name[0]);
    search->found = n > 0 && std::wstring(name, n) == search->className;
    // FALSE ends the enumeration at the first match; otherwise the next window would overwrite
    // found.
    return !search->found;
}

// Whether this thread can make a window at all, tried with a class of its own.
bool CanMakeWindows(DWORD* error) {
    const wchar_t kProbe[] = L"AppCoreWindowProbe";
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kProbe;
    // Remembered so that only a class registered here is unregistered again.
    const bool registered = ::RegisterClassW(&wc) != 0;
    HWND window = ::CreateWindowExW(0, kProbe, L"", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    *error = ::GetLastError();
    // The error code was taken before this clean-up, which could replace it; it means something
    // only when there is no window. The window goes first, as a class with a living window cannot
    // be unregistered.
    if (window) ::DestroyWindow(window);
    if (registered) ::UnregisterClassW(kProbe, wc.hInstance);
    return window != nullptr;
}

}  // namespace

int PumpPending() {
    int n = 0;
    MSG msg;
    // WM_QUIT is retrieved and counted like any other message and does not end the loop.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
        ++n;
    }
    return n;
}

void PumpFor(uint32_t ms) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        // The queue must be drained before the wait, which wakes for new input and not for
        // messages an earlier look has left there.
        PumpPending();
        // Unsigned arithmetic keeps the difference right when the tick count wraps to 0.
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= ms) break;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
    }
}

bool PumpOne(uint32_t waitMs) {
    MSG msg;
    // Looked at first for the same reason as in PumpFor. A message sent from another thread can
    // end the wait without leaving anything to retrieve, so false may come early.
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, waitMs, QS_ALLINPUT);
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
    return true;
}

// Narrows the cause down step by step: a window found means no complaint, a probe that works puts
// the blame on the thread or the class, and a probe that fails puts it on Wine or the system.
std::string WhyNoWindowOfClass(const IAPP_interface::WChar* className) {
    WindowSearch search{className, false};
    ::EnumThreadWindows(::GetCurrentThreadId(), MatchClass, reinterpret_cast<LPARAM>(&search));
    if (search.found) return std::string();
    DWORD error = 0;
    if (CanMakeWindows(&error))
        return "this thread has no window of the core: the core was first loaded on another thread, or another"
               " module of this process registered its window class";
    // Wine without a display makes windows only with its null graphics
    // driver, which a prefix has only when it is set.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not, so finding it is enough to
    // tell them apart.
    if (ntdll && ::GetProcAddress(ntdll, "wine_get_version"))
        return "Wine could not create the core's window: this Wine prefix has no graphics driver that works"
               " without a display. Run the program through appcore-wine, whose prefix has Wine's null driver,"
               " or give this prefix that driver: wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null";
    // The number comes from the probe window, not from the core's own attempt.
    return "the system could not create the core's window (error " + std::to_string(error) + ")";
}

}  // namespace host
}  // namespace appcore
