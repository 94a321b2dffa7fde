// Linux backend of the host library's message loop, over the AppLoop runtime.
#include "host/MessageLoop.h"

#include <poll.h>

#include "platform/Tick.h"
#include "AppLoop.h"

namespace appcore {
namespace host {

int PumpPending() {
    int n = 0;
    AppLoopMsg msg;
    while (AppLoop_PeekMessage(&msg, 1)) {
        // A quit message is taken off the queue and counted but not dispatched, and the loop goes
        // on to the next message.
        if (msg.message != APPLOOP_WM_QUIT) AppLoop_DispatchMessage(&msg);
        ++n;
    }
    return n;
}

void PumpFor(uint32_t ms) {
    // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it gives
    // 32.
    const uint32_t start = platform::TickCount();
    const int fd = AppLoop_GetEventFd();
    for (;;) {
        PumpPending();
        uint32_t elapsed = platform::TickCount() - start;
        if (elapsed >= ms) break;
        // Without a descriptor there is nothing to wait on, so the queue is looked at about once a
        // millisecond.
        if (fd < 0) {
            platform::SleepMs(1);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(ms - elapsed));
    }
}

bool PumpOne(uint32_t waitMs) {
    AppLoopMsg msg;
    // The queue is tried before the wait, so a message that is already there costs no delay. After
    // the one wait it is tried once more, and a wake-up that brought no message gives false, even
    // before waitMs has passed.
    if (!AppLoop_PeekMessage(&msg, 1)) {
        const int fd = AppLoop_GetEventFd();
        if (fd < 0) {
            platform::SleepMs(waitMs);
        } else {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(waitMs));
        }
        if (!AppLoop_PeekMessage(&msg, 1)) return false;
    }
    if (msg.message != APPLOOP_WM_QUIT) AppLoop_DispatchMessage(&msg);
    return true;
}

// The runtime makes windows on any thread; the core has none only when its
// class was taken.
std::string WhyNoWindowOfClass(const IAPP_interface::WChar* className) {
    if (AppLoop_FindWindow(className, nullptr)) return std::string();
    return "the core made no window: another module of this process registered its window class";
}

}  // namespace host
}  // namespace appcore
