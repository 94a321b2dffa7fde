// Linux backend of the lock: waits on a private futex.
#include "platform/Lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is one int");

// The kernel sleeps only if m_State still equals value, so a change just before the call is not
// slept through. It may also return early.
void Mutex::WaitWhile(int value) {
    syscall(SYS_futex, reinterpret_cast<int*>(&m_State), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void Mutex::WakeOne() {
    syscall(SYS_futex, reinterpret_cast<int*>(&m_State), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace platform
