// The Linux message loop's C API (libAppLoop.so): per-thread queues, windows and timers.
/**
 * @file
 * A small per-thread message loop for Linux hosts, libAppLoop.so.
 *
 * On Windows the core drives itself from a hidden window: a registered window
 * class, a window whose user data points at the core, and a WM_TIMER timer
 * serviced by the host's GetMessage/DispatchMessage loop.  Linux has no such
 * service, so this library provides the same model with the same rules:
 *
 *   - Every thread gets a message queue the first time it needs one.  A
 *     window belongs to the thread that created it; only that thread receives
 *     its messages and timer ticks, and only while it retrieves messages
 *     (AppLoop_GetMessage / AppLoop_PeekMessage).
 *   - Timer ticks are low priority: one is produced only when no posted
 *     message is waiting, at most one per (window, timer id) is ever pending,
 *     and the next tick is due one period after the previous one was
 *     retrieved.  Periods below 10 ms are raised to 10 ms, as on Windows.
 *   - A window procedure may run a nested loop of its own.  No internal lock
 *     is held while a procedure runs.
 *
 * Threading rules:
 *   - Any thread may: register/unregister classes, test a handle, get/set user
 *     data, class data and procedures, post messages.
 *   - Only the owning thread may destroy a window, set or kill its timers, or
 *     have its messages dispatched; from any other thread these calls fail
 *     and do nothing.  For timers that is Win32's documented rule ("the
 *     window must be owned by the calling thread"), held here strictly, so
 *     that code which keeps to it here keeps to it on Windows.  A thread that
 *     needs another thread's timer armed posts that thread's window a message
 *     of its own and lets the window's procedure arm it.
 *   - Handles are table ids, never pointers, and are not reused: a stale
 *     handle is reported as invalid, never dereferenced.
 *   - When a thread ends (the main thread included, at exit() before static
 *     destructors run) its windows are destroyed without calling their
 *     procedures and its queue is freed.  Later calls with those handles fail
 *     with 0, so a static destructor calling AppLoop_DestroyWindow or
 *     AppLoop_UnregisterClass at exit is safe.
 *   - All functions are thread-safe and never let a C++ exception escape;
 *     an exception thrown by a window procedure is swallowed and the dispatch
 *     returns 0.
 *
 * A host that only runs the loop:
 * @code
 *     AppLoopMsg msg;
 *     while (AppLoop_GetMessage(&msg) > 0)
 *         AppLoop_DispatchMessage(&msg);
 *     return (int)msg.wParam;           // exit code from PostQuitMessage
 * @endcode
 *
 * A host with its own poll() loop:
 * @code
 *     struct pollfd pfd = { AppLoop_GetEventFd(), POLLIN, 0 };
 *     for (;;) {
 *         poll(&pfd, 1, -1);            // plus the host's own descriptors
 *         AppLoopMsg msg;
 *         while (AppLoop_PeekMessage(&msg, 1)) {
 *             if (msg.message == APPLOOP_WM_QUIT)
 *                 return (int)msg.wParam;
 *             AppLoop_DispatchMessage(&msg);
 *         }
 *     }
 * @endcode
 *
 * The descriptor from AppLoop_GetEventFd is level-triggered: it polls
 * readable while a posted message, a quit request or a due timer tick is
 * pending and stops being readable once PeekMessage has drained them.  It is
 * an epoll descriptor, so it can also be added to the host's own epoll set.
 * Never read from it or close it.
 */
#ifndef APPLOOP_H
#define APPLOOP_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

/** Exports the library's functions. */
#define APPLOOP_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/** Opaque window handle; null means "no window". */
typedef struct AppLoopWindow_* AppLoopWindow;

/** A window procedure: handles one message dispatched to a window and
 * returns the message's result. */
typedef intptr_t (*AppLoopWndProc)(AppLoopWindow window, uint32_t message,
                                   uintptr_t wParam, intptr_t lParam);

/** Message numbers, the same as Win32's. */
enum {
    APPLOOP_WM_NULL = 0x0000, /**< no message */
    APPLOOP_WM_DESTROY = 0x0002, /**< the window is being destroyed */
    APPLOOP_WM_CLOSE = 0x0010, /**< default handling destroys the window */
    APPLOOP_WM_QUIT = 0x0012, /**< ends the loop; wParam = exit code */
    APPLOOP_WM_TIMER = 0x0113, /**< wParam = timer id; lParam: see DispatchMessage */
    APPLOOP_WM_USER = 0x0400 /**< the first number free for the host's own */
};

/** One message, as retrieved from a thread's queue. */
typedef struct AppLoopMsg {
    AppLoopWindow window; /**< the window it is for */
    uint32_t message;     /**< an APPLOOP_WM_ number or the host's own */
    uintptr_t wParam;     /**< first parameter */
    intptr_t lParam;      /**< second parameter */
} AppLoopMsg;

/** Registers a window class for the whole process.  Returns 1, or 0 if the name
 * is null or empty, proc is null, or the name is already registered.  Names
 * compare exactly, code unit by code unit. */
APPLOOP_API int AppLoop_RegisterClass(const char16_t* className, AppLoopWndProc proc);

/** Unregisters a window class.  Returns 1, or 0 if the class is not
 * registered or still has a window. */
APPLOOP_API int AppLoop_UnregisterClass(const char16_t* className);

/** The procedure of the class, or null if it is not registered. */
APPLOOP_API AppLoopWndProc AppLoop_GetClassProc(const char16_t* className);

/** Replaces the procedure of the window's class for the windows created
 * from now on; existing windows keep theirs.  Any thread.  Returns the
 * previous one, or null for an invalid window or a null proc. */
APPLOOP_API AppLoopWndProc AppLoop_SetClassProc(AppLoopWindow window, AppLoopWndProc proc);

/** Sets the one pointer-sized value kept with the window's class, as Win32's
 * class extra bytes hold (SetClassLongPtr): 0 when the class is registered,
 * shared by every window of the class, gone with the class.  Any thread.
 * Returns the previous value, or 0 for an invalid window. */
APPLOOP_API intptr_t AppLoop_SetClassData(AppLoopWindow window, intptr_t value);

/** The value kept with the class, or 0 if it is not registered.  Any thread. */
APPLOOP_API intptr_t AppLoop_GetClassData(const char16_t* className);

/** Creates a window owned by the calling thread, user data 0.  Null if the
 * class is unknown or the thread's queue cannot be created. */
APPLOOP_API AppLoopWindow AppLoop_CreateWindow(const char16_t* className);

/** Replaces the window's procedure.  Any thread.  A window starts with its
 * class's procedure; from the next dispatch on (APPLOOP_WM_DESTROY included)
 * messages go to proc instead.  A dispatch that already runs on the owning
 * thread finishes in the old one.  Returns the previous procedure, or null
 * for an invalid window or a null proc. */
APPLOOP_API AppLoopWndProc AppLoop_SetWindowProc(AppLoopWindow window, AppLoopWndProc proc);

/** The window's procedure.  Any thread.  Null for an invalid window. */
APPLOOP_API AppLoopWndProc AppLoop_GetWindowProc(AppLoopWindow window);

/** Destroys a window.  Owning thread only.  Sends APPLOOP_WM_DESTROY to the
 * procedure (the window is still valid during that call), then kills the
 * window's timers and drops its queued messages.  Returns 1; 0 for an invalid
 * window, a call from another thread, or a repeated call made while
 * APPLOOP_WM_DESTROY runs. */
APPLOOP_API int AppLoop_DestroyWindow(AppLoopWindow window);

/** 1 if the handle names a window that exists, else 0.  Any thread. */
APPLOOP_API int AppLoop_IsWindow(AppLoopWindow window);

/** The first window of the class made after `after` (null: the first of
 * all), whichever thread owns it, as FindWindowEx walks a desktop's windows;
 * null if there is none or the class is not registered.  Any thread. */
APPLOOP_API AppLoopWindow AppLoop_FindWindow(const char16_t* className, AppLoopWindow after);

/** Sets the window's user data.  Any thread.  Returns the previous value (0
 * for an invalid window). */
APPLOOP_API intptr_t AppLoop_SetUserData(AppLoopWindow window, intptr_t value);
/** The window's user data (0 for an invalid window).  Any thread. */
APPLOOP_API intptr_t AppLoop_GetUserData(AppLoopWindow window);

/** Arms a timer of the window.  Owning thread only.  Ticks are delivered to
 * the owning thread's queue.  Arming an existing (window, id) restarts it:
 * the next tick comes one full period after this call, and a tick retrieved
 * before the call is not dispatched.  Returns id, or 0 for an invalid window,
 * id 0, or a call from any thread but the window's (the timer is then left
 * as it was). */
APPLOOP_API uintptr_t AppLoop_SetTimer(AppLoopWindow window, uintptr_t id, uint32_t periodMs);

/** Kills a timer of the window.  Owning thread only.  Returns 1 if the timer
 * existed; 0 if it did not, or for a call from any thread but the window's,
 * which leaves the timer running.  Once it returns, no tick of that timer is dispatched, not even
 * one already retrieved but not yet passed to AppLoop_DispatchMessage. */
APPLOOP_API int AppLoop_KillTimer(AppLoopWindow window, uintptr_t id);

/** Default handling: APPLOOP_WM_CLOSE destroys the window (on the owning
 * thread, where its messages are dispatched); every message returns 0. */
APPLOOP_API intptr_t AppLoop_DefWindowProc(AppLoopWindow window, uint32_t message,
                                           uintptr_t wParam, intptr_t lParam);

/** Queues the message for the owning thread.  Any thread.  1 ok, 0 invalid. */
APPLOOP_API int AppLoop_PostMessage(AppLoopWindow window, uint32_t message,
                                    uintptr_t wParam, intptr_t lParam);

/** Waits for a message on the calling thread's queue.  Posted messages come
 * first, in order; then a quit request; then due timer ticks.  Returns 1 with
 * a message, 0 for APPLOOP_WM_QUIT (wParam = exit code), -1 if msg is null or
 * the queue cannot be created. */
APPLOOP_API int AppLoop_GetMessage(AppLoopMsg* msg);

/** Like AppLoop_GetMessage but never waits.  Returns 1 if a message (including
 * APPLOOP_WM_QUIT) was available, else 0.  With remove = 0 it stays queued. */
APPLOOP_API int AppLoop_PeekMessage(AppLoopMsg* msg, int remove);

/** Calls the window's procedure if the window is valid and owned by the calling
 * thread, and returns its result; otherwise returns 0.
 *
 * A retrieved timer tick carries in lParam a nonzero token of the arming that
 * produced it (each AppLoop_SetTimer call is one arming).  It reaches the
 * procedure only if that arming is still in force, that is if the timer was
 * neither killed nor armed again since; the procedure then gets lParam 0.
 * Otherwise the tick is dropped and 0 returned.  This holds for every copy
 * of a tick, also one retrieved by AppLoop_PeekMessage without removal.  An
 * APPLOOP_WM_TIMER with lParam 0, made or posted by the host itself, is
 * dispatched like any other message. */
APPLOOP_API intptr_t AppLoop_DispatchMessage(const AppLoopMsg* msg);

/** Makes the calling thread's loop end: GetMessage returns 0 once the posted
 * messages ahead of the request have been retrieved. */
APPLOOP_API void AppLoop_PostQuitMessage(int exitCode);

/** The calling thread's wake-up descriptor (see the top of this file), or -1
 * on failure.  Owned by the library; the same value for the thread's life. */
APPLOOP_API int AppLoop_GetEventFd(void);

#ifdef __cplusplus
}
#endif

#endif /* APPLOOP_H */
