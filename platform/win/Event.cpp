// Windows backend: only Win32 code belongs here.
#include "../Event.h"

#include <windows.h>

namespace platform {

EventHandle CreateManualResetEvent(bool initiallySignalled) {
    return reinterpret_cast<EventHandle>(::CreateEventW(nullptr, TRUE, initiallySignalled, nullptr));
}
void CloseEvent(EventHandle event) {
    if (event) ::CloseHandle(reinterpret_cast<HANDLE>(event));
}
void SetEvent(EventHandle event) { ::SetEvent(reinterpret_cast<HANDLE>(event)); }
void ResetEvent(EventHandle event) { ::ResetEvent(reinterpret_cast<HANDLE>(event)); }
uint32_t WaitEvent(EventHandle event, uint32_t timeoutMs) {
    if (!event) return kWaitFailed;
    DWORD r = ::WaitForSingleObject(reinterpret_cast<HANDLE>(event), timeoutMs);
    if (r == WAIT_OBJECT_0) return kWaitSignalled;
    if (r == WAIT_TIMEOUT) return kWaitTimeout;
    return kWaitFailed;
}

}  // namespace platform
