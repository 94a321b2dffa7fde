// Hidden window with timers, owned by the thread that created it: user32 on
// Windows, the AppLoop runtime elsewhere. Messages reach the window's
// procedure only while its thread dispatches them.
#ifndef PLATFORM_WINDOW_H
#define PLATFORM_WINDOW_H

#include <stdint.h>

#include "IAppTypes.h"

namespace platform {

typedef struct WindowObject* WindowHandle;

// The convention the system calls a window procedure with: __stdcall on
// 32-bit Windows (Win32's CALLBACK), the only one elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define PLATFORM_CALLBACK __stdcall
#else
#define PLATFORM_CALLBACK
#endif

// Same shape as a Win32 window procedure; define one as
//   static intptr_t PLATFORM_CALLBACK Proc(WindowHandle, uint32_t, uintptr_t, intptr_t);
typedef intptr_t (PLATFORM_CALLBACK* WindowProcFn)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam);

// WM_TIMER; WM_USER, the first number a window class may give messages of
// its own.
enum : uint32_t { kMsgTimer = 0x0113, kMsgFirstPrivate = 0x0400 };

// False when the name is taken in the process or registration failed. The
// class keeps room for the mark that RetireWindow leaves in it.
bool RegisterWindowClass(const IAPP_interface::WChar* className, WindowProcFn proc);
bool UnregisterWindowClass(const IAPP_interface::WChar* className);
// A hidden, zero-sized top-level window; null on failure.
WindowHandle CreateHiddenWindow(const IAPP_interface::WChar* className);
// Fails on any thread but the owning one.
bool DestroyWindow(WindowHandle window);
// For a window that the calling thread cannot destroy: its class is marked
// as retired, its procedure and its class's become the platform's default
// one, which lives outside every module, and it is asked to close, which its
// own thread does at its next dispatch by destroying it. False for an
// invalid window.
bool RetireWindow(WindowHandle window);
// A hidden window of the class, made only when the class carries the mark
// of RetireWindow: a class registered here and retired since. Null for any
// other class, whatever its procedure, and the class is left as it was.
WindowHandle CreateWindowOfRetiredClass(const IAPP_interface::WChar* className);
// Any thread: the window's messages go to proc from now on.
bool SetWindowProc(WindowHandle window, WindowProcFn proc);
bool IsWindow(WindowHandle window);
void SetWindowUserData(WindowHandle window, void* data);
void* GetWindowUserData(WindowHandle window);
// Any thread: queues the message for the window's own thread. False for an
// invalid window or a full queue.
bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Owning thread only: Win32 documents that both fail (0, false) on any other
// thread, and the Linux loop holds to that.
// Nonzero on success; arming the same window and id again restarts it.
uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs);
bool KillTimer(WindowHandle window, uintptr_t id);
intptr_t DefaultWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam);

}  // namespace platform

#endif  // PLATFORM_WINDOW_H
