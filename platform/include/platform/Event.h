// Manual-reset event with timed waits.
#ifndef PLATFORM_EVENT_H
#define PLATFORM_EVENT_H

#include <stdint.h>

namespace platform {

typedef struct EventObject* EventHandle;

enum : uint32_t {
    kWaitSignalled = 0,    // WAIT_OBJECT_0
    kWaitTimeout = 258,    // WAIT_TIMEOUT
    kWaitFailed = 0xFFFFFFFFu,
};

// A timeout that never runs out (INFINITE).
enum : uint32_t { kWaitForever = 0xFFFFFFFFu };

// Null on failure.
EventHandle CreateManualResetEvent(bool initiallySignalled);
void CloseEvent(EventHandle event);
void SetEvent(EventHandle event);
void ResetEvent(EventHandle event);
// kWaitSignalled, kWaitTimeout, or kWaitFailed (also for a null handle).
// kWaitForever waits until the event is set.
uint32_t WaitEvent(EventHandle event, uint32_t timeoutMs);

}  // namespace platform

#endif  // PLATFORM_EVENT_H
