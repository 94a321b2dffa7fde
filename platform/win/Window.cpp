// Windows backend of the hidden window and its timers: user32's, as they are.
#include "platform/Window.h"

#include <windows.h>

#include <type_traits>

namespace platform {

// WindowProcFn is WNDPROC in the platform layer's own types: the same
// convention, and parameters and result of the same sizes, so that user32
// may call it. (On x86 LPARAM and LRESULT are long, intptr_t is int.)
static_assert(std::is_same<WindowProcFn, intptr_t(CALLBACK*)(WindowHandle, UINT, WPARAM, intptr_t)>::value,
              "a window procedure has Win32's CALLBACK convention");
static_assert(std::is_same<UINT, uint32_t>::value && std::is_same<WPARAM, uintptr_t>::value,
              "message and wParam are the same types");
static_assert(sizeof(LPARAM) == sizeof(intptr_t) && sizeof(LRESULT) == sizeof(intptr_t),
              "lParam and the result are pointer-sized");
static_assert(sizeof(HWND) == sizeof(WindowHandle), "a window handle is a pointer");

namespace {
HWND Hwnd(WindowHandle w) { return reinterpret_cast<HWND>(w); }
// RetireWindow leaves this in the class's extra bytes, which every class that
// RegisterWindowClass makes has and which start as 0.
const LONG kRetiredMark = 0x51457752;  // "QEwR"
const int kClassExtraBytes = sizeof(LONG);
}  // namespace

bool RegisterWindowClass(const IAPP_interface::WChar* className, WindowProcFn proc) {
    WNDCLASSW wc = {};
    wc.style = 0;
    // WNDPROC in all but the names of its types (checked above); the detour
    // through a plain function pointer keeps the compiler from warning.
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void (*)()>(proc));
    wc.cbClsExtra = kClassExtraBytes;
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
    if (!hwnd || !::IsWindow(hwnd)) return false;
    ::SetClassLongW(hwnd, 0, kRetiredMark);
    if (!::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, standard)) return false;
    ::SetClassLongPtrW(hwnd, GCLP_WNDPROC, standard);
    return ::PostMessageW(hwnd, WM_CLOSE, 0, 0) != 0;
}

// A class registered without an instance handle belongs to the executable.
// Its extra bytes can only be read through a window: the one made here runs
// nothing but the default procedure until the mark is seen, and is destroyed
// again when it is not.
WindowHandle CreateWindowOfRetiredClass(const IAPP_interface::WChar* className) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    if (!::GetClassInfoExW(::GetModuleHandleW(nullptr), className, &wc) || wc.lpfnWndProc != &::DefWindowProcW ||
        wc.cbClsExtra < kClassExtraBytes)
        return nullptr;
    const WindowHandle window = CreateHiddenWindow(className);
    if (window && static_cast<LONG>(::GetClassLongW(Hwnd(window), 0)) != kRetiredMark) {
        ::DestroyWindow(Hwnd(window));
        return nullptr;
    }
    return window;
}

bool SetWindowProc(WindowHandle window, WindowProcFn proc) {
    return ::SetWindowLongPtrW(Hwnd(window), GWLP_WNDPROC,
                               reinterpret_cast<LONG_PTR>(reinterpret_cast<void (*)()>(proc))) != 0;
}

bool IsWindow(WindowHandle window) { return window && ::IsWindow(Hwnd(window)) != 0; }

// The pointer-sized user data: SetWindowLongW and GWL_USERDATA on x86,
// which would cut a pointer on x64.
void SetWindowUserData(WindowHandle window, void* data) {
    ::SetWindowLongPtrW(Hwnd(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
}
void* GetWindowUserData(WindowHandle window) {
    return reinterpret_cast<void*>(::GetWindowLongPtrW(Hwnd(window), GWLP_USERDATA));
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return ::PostMessageW(Hwnd(window), message, wParam, lParam) != 0;
}

uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs) {
    return ::SetTimer(Hwnd(window), id, periodMs, nullptr);
}
bool KillTimer(WindowHandle window, uintptr_t id) { return ::KillTimer(Hwnd(window), id) != 0; }

intptr_t DefaultWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return ::DefWindowProcW(Hwnd(window), message, wParam, lParam);
}

}  // namespace platform
