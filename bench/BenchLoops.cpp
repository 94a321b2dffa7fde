// Loops of listener calls built in a module of their own, as the core's
// delivery is, for comparison with the core's FireEvent. The benchmark holds
// this module loaded for its whole run; the plug-in it loads and frees is
// another.
#include <stddef.h>

#include <atomic>

#include "IAppCore.h"

using IAPP_interface::IEventListener;

IAPP_EXPORT void Bench_PlainLoop(IEventListener* const* listeners, size_t n, uint32_t eventId, uintptr_t param1,
                                 uintptr_t param2) {
    for (size_t i = 0; i < n; ++i) listeners[i]->OnEvent(eventId, param1, param2);
}

// The least a delivery can cost with a lock around it: an uncontended
// compare-and-swap to take the lock, the listeners' calls, an exchange to
// give it back.
IAPP_EXPORT void Bench_LockedLoop(std::atomic<int>* lock, IEventListener* const* listeners, size_t n,
                                  uint32_t eventId, uintptr_t param1, uintptr_t param2) {
    int expected = 0;
    while (!lock->compare_exchange_strong(expected, 1, std::memory_order_acquire)) expected = 0;
    for (size_t i = 0; i < n; ++i) listeners[i]->OnEvent(eventId, param1, param2);
    lock->exchange(0, std::memory_order_release);
}
