// Mutual exclusion, not re-entrant: CLock counts re-entry itself. Taking
// and releasing a free lock is one atomic operation each, inline; only a
// thread that finds it taken calls the platform, to sleep until it is let
// go (a futex on Linux, WaitOnAddress on Windows).
#ifndef PLATFORM_LOCK_H
#define PLATFORM_LOCK_H

#include <atomic>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer is told that this is a lock, so that it reports an
// inversion of the lock order as it does for its own mutexes.
#include <sanitizer/tsan_interface.h>
#define PLATFORM_TSAN(call) call
#else
#define PLATFORM_TSAN(call)
#endif

namespace platform {

class Mutex {
public:
    Mutex() { PLATFORM_TSAN(__tsan_mutex_create(this, 0)); }
    ~Mutex() { PLATFORM_TSAN(__tsan_mutex_destroy(this, 0)); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Enter() {
        PLATFORM_TSAN(__tsan_mutex_pre_lock(this, 0));
        int expected = kFree;
        if (!m_State.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            EnterContended();
        PLATFORM_TSAN(__tsan_mutex_post_lock(this, 0, 0));
    }

    // Takes the lock only if it is free; never sleeps.
    bool TryEnter() {
        PLATFORM_TSAN(__tsan_mutex_pre_lock(this, __tsan_mutex_try_lock));
        int expected = kFree;
        const bool taken = m_State.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                                           std::memory_order_relaxed);
        PLATFORM_TSAN(__tsan_mutex_post_lock(
            this, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0));
        return taken;
    }

    void Leave() {
        PLATFORM_TSAN(__tsan_mutex_pre_unlock(this, 0));
        if (m_State.exchange(kFree, std::memory_order_release) == kContended) WakeOne();
        PLATFORM_TSAN(__tsan_mutex_post_unlock(this, 0));
    }

private:
    enum : int { kFree = 0, kHeld = 1, kContended = 2 };

    // Marks the lock contended until it is ours, so that whoever lets it go
    // wakes a sleeper.
    void EnterContended() {
        while (m_State.exchange(kContended, std::memory_order_acquire) != kFree) WaitWhile(kContended);
    }

    // Sleeps while the state still holds value (it may return early).
    void WaitWhile(int value);
    void WakeOne();

    std::atomic<int> m_State{kFree};
};

// Holds a Mutex for its own lifetime.
class MutexGuard {
public:
    explicit MutexGuard(Mutex& m) : m_Mutex(m) { m_Mutex.Enter(); }
    ~MutexGuard() { m_Mutex.Leave(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& m_Mutex;
};

}  // namespace platform

#undef PLATFORM_TSAN

#endif  // PLATFORM_LOCK_H
