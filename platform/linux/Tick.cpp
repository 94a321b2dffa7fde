// Linux backend of the tick count and sleep: the coarse monotonic clock, nanosleep.
#include "platform/Tick.h"

#include <time.h>

namespace platform {

// The coarse clock, as GetTickCount is on Windows: a few milliseconds
// apart, and a quarter of the fine clock's cost, which the drain pays once
// for every posted event.
uint32_t TickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

void SleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace platform
