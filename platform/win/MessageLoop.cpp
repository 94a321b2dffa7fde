// Windows backend: only Win32 code belongs here.
#include "../MessageLoop.h"

#include <windows.h>

namespace platform {

int PumpPending() {
    int n = 0;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
        ++n;
    }
    return n;
}

void PumpFor(uint32_t ms) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        PumpPending();
        // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        DWORD elapsed = ::GetTickCount() - start;
        // Tested after pumping, so 0 ms still empties the queue once and the wait below cannot
        // underflow.
        if (elapsed >= ms) break;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
    }
}

bool PumpOne(uint32_t waitMs) {
    MSG msg;
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, waitMs, QS_ALLINPUT);
        // The wait also ends on timeout or for a sent message, so this second look decides.
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
    return true;
}

}  // namespace platform
