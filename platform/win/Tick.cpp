// Windows backend of the tick count and sleep: GetTickCount and Sleep.
#include "platform/Tick.h"

#include <windows.h>

namespace platform {

uint32_t TickCount() { return ::GetTickCount(); }
void SleepMs(uint32_t ms) { ::Sleep(ms); }

}  // namespace platform
