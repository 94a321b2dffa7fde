// Windows backend: only Win32 code belongs here.
#include "../Tick.h"

#include <windows.h>

namespace platform {

uint32_t TickCount() { return ::GetTickCount(); }
void SleepMs(uint32_t ms) { ::Sleep(ms); }

}  // namespace platform
