// Windows backend of the event: a kernel event with its state mirrored beside it.
#include "platform/Event.h"

#include <windows.h>

#include <atomic>
#include <new>

namespace platform {

// The kernel event, and its state mirrored beside it: a wait on a signalled
// event then makes no system call (every post asks whether the event
// window is idle, and under Wine each call is a round trip to its server).
// Set and reset change both under a lock of their own, so that the two
// agree whenever neither runs; a waiter that finds the mirror clear waits
// on the event itself.
struct EventObject {
    HANDLE handle;
    std::atomic<bool> signalled;
    SRWLOCK change;
};

EventHandle CreateManualResetEvent(bool initiallySignalled) {
    EventObject* e = new (std::nothrow) EventObject;
    if (!e) return nullptr;
    e->handle = ::CreateEventW(nullptr, TRUE, initiallySignalled, nullptr);
    if (!e->handle) {
        delete e;
        return nullptr;
    }
    e->signalled.store(initiallySignalled, std::memory_order_relaxed);
    InitializeSRWLock(&e->change);
    return e;
}
void CloseEvent(EventHandle e) {
    if (!e) return;
    ::CloseHandle(e->handle);
    delete e;
}
void SetEvent(EventHandle e) {
    if (!e) return;
    AcquireSRWLockExclusive(&e->change);
    e->signalled.store(true, std::memory_order_release);
    ::SetEvent(e->handle);
    ReleaseSRWLockExclusive(&e->change);
}
void ResetEvent(EventHandle e) {
    if (!e) return;
    AcquireSRWLockExclusive(&e->change);
    e->signalled.store(false, std::memory_order_release);
    ::ResetEvent(e->handle);
    ReleaseSRWLockExclusive(&e->change);
}
static_assert(kWaitForever == INFINITE, "an endless wait is Win32's");

uint32_t WaitEvent(EventHandle e, uint32_t timeoutMs) {
    if (!e) return kWaitFailed;
    if (e->signalled.load(std::memory_order_acquire)) return kWaitSignalled;
    DWORD r = ::WaitForSingleObject(e->handle, timeoutMs);
    if (r == WAIT_OBJECT_0) return kWaitSignalled;
    if (r == WAIT_TIMEOUT) return kWaitTimeout;
    return kWaitFailed;
}

}  // namespace platform
