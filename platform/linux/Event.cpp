// Linux backend of the event: a mutex and a condition variable on the monotonic clock.
#include "platform/Event.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <new>

namespace platform {

// The state is written under the mutex and read without it first, so that
// a wait on a signalled event takes no lock: every post asks whether the
// event window is idle.
struct EventObject {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<bool> signalled;
};

EventHandle CreateManualResetEvent(bool initiallySignalled) {
    EventObject* e = new (std::nothrow) EventObject;
    if (!e) return nullptr;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&e->mutex, nullptr);
    e->signalled.store(initiallySignalled, std::memory_order_relaxed);
    return e;
}

void CloseEvent(EventHandle e) {
    if (!e) return;
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
    delete e;
}

void SetEvent(EventHandle e) {
    if (!e) return;
    pthread_mutex_lock(&e->mutex);
    e->signalled.store(true, std::memory_order_release);
    pthread_cond_broadcast(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

void ResetEvent(EventHandle e) {
    if (!e) return;
    pthread_mutex_lock(&e->mutex);
    e->signalled.store(false, std::memory_order_release);
    pthread_mutex_unlock(&e->mutex);
}

uint32_t WaitEvent(EventHandle e, uint32_t timeoutMs) {
    if (!e) return kWaitFailed;
    if (e->signalled.load(std::memory_order_acquire)) return kWaitSignalled;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&e->mutex);
    int rc = 0;
    while (!e->signalled.load(std::memory_order_relaxed) && rc == 0)
        rc = timeoutMs == kWaitForever ? pthread_cond_wait(&e->cond, &e->mutex)
                                       : pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
    bool signalled = e->signalled.load(std::memory_order_relaxed);
    pthread_mutex_unlock(&e->mutex);
    if (signalled) return kWaitSignalled;
    return rc == ETIMEDOUT ? kWaitTimeout : kWaitFailed;
}

}  // namespace platform
