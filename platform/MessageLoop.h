// The calling thread's message loop, for hosts and tests.
#ifndef PLATFORM_MESSAGELOOP_H
#define PLATFORM_MESSAGELOOP_H

#include <stdint.h>

namespace platform {

// Dispatches every message that is ready now; returns how many.
int PumpPending();
// Retrieves and dispatches messages for about ms milliseconds.
void PumpFor(uint32_t ms);
// Waits up to waitMs for one message and dispatches it; false when none came.
bool PumpOne(uint32_t waitMs);

}  // namespace platform

#endif  // PLATFORM_MESSAGELOOP_H
