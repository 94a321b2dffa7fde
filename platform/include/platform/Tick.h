// Millisecond tick count: 32 bits, wrapping, monotonic.
#ifndef PLATFORM_TICK_H
#define PLATFORM_TICK_H

#include <stdint.h>

namespace platform {

uint32_t TickCount();
void SleepMs(uint32_t ms);

}  // namespace platform

#endif  // PLATFORM_TICK_H
