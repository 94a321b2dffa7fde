// Windows backend: only Win32 code belongs here.
#include "../Window.h"

#include <windows.h>

namespace platform {

// WindowProcFn stands in for WNDPROC, which is right only where Win32 has a
// single calling convention.
static_assert(sizeof(void*) == 8, "a 32-bit build needs a __stdcall window procedure");

namespace {
HWND Hwnd(WindowHandle w) { return reinterpret_cast<HWND>(w); }
}  // namespace

bool RegisterWindowClass(const IAPP_interface::WChar* className, WindowProcFn proc) {
    WNDCLASSW wc = {};
    wc.style = 0;
    // Same signature as WNDPROC; the detour through a plain function pointer
    // keeps the compiler from warning about the cast.
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void (*)()>(proc));
    wc.hInstance = nullptr;
    wc.lpszClassName = className;
    return ::RegisterClassW(&wc) != 0;
}

bool UnregisterWindowClass(const IAPP_interface::WChar* className) {
    return ::UnregisterClassW(className, nullptr) != 0;
}

WindowHandle CreateHiddenWindow(const IAPP_interface::WChar* className) {
    return reinterpret_cast<WindowHandle>(
        ::CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
}

bool DestroyWindow(WindowHandle window) { return ::DestroyWindow(Hwnd(window)) != 0; }

// DefWindowProcW answers WM_CLOSE with DestroyWindow, on the window's thread.
bool RetireWindow(WindowHandle window) {
    const HWND hwnd = Hwnd(window);
    const LONG_PTR standard = reinterpret_cast<LONG_PTR>(&::DefWindowProcW);
    if (!hwnd || !::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, standard)) return false;
    ::SetClassLongPtrW(hwnd, GCLP_WNDPROC, standard);
    return ::PostMessageW(hwnd, WM_CLOSE, 0, 0) != 0;
}

// A class registered without an instance handle belongs to the executable.
bool IsRetiredWindowClass(const IAPP_interface::WChar* className) {
    WNDCLASSW wc = {};
    return ::GetClassInfoW(::GetModuleHandleW(nullptr), className, &wc) &&
           wc.lpfnWndProc == &::DefWindowProcW;
}

bool SetWindowProc(WindowHandle window, WindowProcFn proc) {
    return ::SetWindowLongPtrW(Hwnd(window), GWLP_WNDPROC,
                               reinterpret_cast<LONG_PTR>(reinterpret_cast<void (*)()>(proc))) != 0;
}

bool IsWindow(WindowHandle window) { return window && ::IsWindow(Hwnd(window)) != 0; }

// The pointer-sized user data: GWL_USERDATA would cut a 64-bit pointer.
void SetWindowUserData(WindowHandle window, void* data) {
    ::SetWindowLongPtrW(Hwnd(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
}
void* GetWindowUserData(WindowHandle window) {
    return reinterpret_cast<void*>(::GetWindowLongPtrW(Hwnd(window), GWLP_USERDATA));
}

uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs) {
    return ::SetTimer(Hwnd(window), id, periodMs, nullptr);
}
bool KillTimer(WindowHandle window, uintptr_t id) { return ::KillTimer(Hwnd(window), id) != 0; }

intptr_t DefaultWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return ::DefWindowProcW(Hwnd(window), message, wParam, lParam);
}

}  // namespace platform
