// Linux backend of the hidden window and its timers, over the AppLoop runtime.
#include "platform/Window.h"

#include "AppLoop.h"

namespace platform {

namespace {
// Passes window, message and timer calls on to AppLoop, casting handles and procedures and turning
// its results into bool. RetireWindow and CreateWindowOfRetiredClass work as a pair through the
// class itself: the first leaves a mark and the default procedure in it, the second creates a
// window only where it finds both.
AppLoopWindow W(WindowHandle w) { return reinterpret_cast<AppLoopWindow>(w); }
// The same signature; the detour through a plain function pointer keeps the
// compiler from warning about the cast.
AppLoopWndProc Proc(WindowProcFn proc) {
    return reinterpret_cast<AppLoopWndProc>(reinterpret_cast<void (*)()>(proc));
}
// What RetireWindow leaves in the class's data, which is 0 for every class
// when it is registered.
const intptr_t kRetiredMark = 0x51457752;  // "QEwR"
}  // namespace

// Message numbers go to AppLoop and to the window procedures untranslated, so both sides must
// agree on them.
static_assert(static_cast<uint32_t>(kMsgTimer) == static_cast<uint32_t>(APPLOOP_WM_TIMER), "timer message ids agree");
static_assert(static_cast<uint32_t>(kMsgFirstPrivate) == static_cast<uint32_t>(APPLOOP_WM_USER),
              "the private message ranges agree");

bool RegisterWindowClass(const IAPP_interface::WChar* className, WindowProcFn proc) {
    return AppLoop_RegisterClass(className, Proc(proc)) != 0;
}
bool UnregisterWindowClass(const IAPP_interface::WChar* className) {
    return AppLoop_UnregisterClass(className) != 0;
}
WindowHandle CreateHiddenWindow(const IAPP_interface::WChar* className) {
    return reinterpret_cast<WindowHandle>(AppLoop_CreateWindow(className));
}
bool DestroyWindow(WindowHandle window) { return AppLoop_DestroyWindow(W(window)) != 0; }

// The window's procedure is replaced before the close message is posted, so that
// AppLoop_DefWindowProc handles it and not the old one. The class gets the same procedure for
// windows created later. False can also come after some of these steps have taken effect.
bool RetireWindow(WindowHandle window) {
    if (!AppLoop_IsWindow(W(window))) return false;
    AppLoop_SetClassData(W(window), kRetiredMark);
    if (!AppLoop_SetWindowProc(W(window), &AppLoop_DefWindowProc)) return false;
    AppLoop_SetClassProc(W(window), &AppLoop_DefWindowProc);
    return AppLoop_PostMessage(W(window), APPLOOP_WM_CLOSE, 0, 0) != 0;
}
// Null unless the class has both the default procedure and the mark: the mark alone is also there
// when RetireWindow stopped at its second step.
WindowHandle CreateWindowOfRetiredClass(const IAPP_interface::WChar* className) {
    if (AppLoop_GetClassProc(className) != &AppLoop_DefWindowProc || AppLoop_GetClassData(className) != kRetiredMark)
        return nullptr;
    return CreateHiddenWindow(className);
}
bool SetWindowProc(WindowHandle window, WindowProcFn proc) {
    // AppLoop hands back the previous procedure, and null is taken as failure.
    return AppLoop_SetWindowProc(W(window), Proc(proc)) != nullptr;
}
bool IsWindow(WindowHandle window) { return AppLoop_IsWindow(W(window)) != 0; }
// The pointer is stored as a plain number, so the object's lifetime stays the caller's concern.
void SetWindowUserData(WindowHandle window, void* data) {
    AppLoop_SetUserData(W(window), reinterpret_cast<intptr_t>(data));
}
void* GetWindowUserData(WindowHandle window) {
    return reinterpret_cast<void*>(AppLoop_GetUserData(W(window)));
}
bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return AppLoop_PostMessage(W(window), message, wParam, lParam) != 0;
}
uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs) {
    return AppLoop_SetTimer(W(window), id, periodMs);
}
bool KillTimer(WindowHandle window, uintptr_t id) { return AppLoop_KillTimer(W(window), id) != 0; }
intptr_t DefaultWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return AppLoop_DefWindowProc(W(window), message, wParam, lParam);
}

}  // namespace platform
