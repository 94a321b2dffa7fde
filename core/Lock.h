// CLock: the one lock class of the core, re-entrant for its holder.
// CAutoLock: takes a CLock for a scope and releases it on every way out.
//
// The lock hierarchy. Every lock of the core has a rank, and a thread takes
// locks only in ascending rank (taking again a lock it already holds is
// always allowed). Foreign code (listeners, posted-event callbacks,
// Dll_Startup, Dll_Shutdown, a plug-in's static constructors) may call any
// operation on any thread and may wait for threads of its own, so the core
// holds as little as it can while such code runs:
//
//   rank  lock                          held while foreign code runs?
//   10    event manager                 yes: for a whole delivery, so that
//                                       one core's listeners never run on two
//                                       threads at once
//   20    plug-in manager (state)       no: only around its maps, never
//                                       across a library load or an entry point
//   30    catalogue                     no
//   40    registry                      no: events 1 and 2 fire after it;
//                                       look-ups take it only while a change
//                                       holds it (core/ReadGate.h), and a
//                                       change waits only for look-ups under
//                                       way, which wait for nothing
//   45    foreign calls (per thread)    no: counts calls out, keeps the
//                                       libraries whose free must wait
//   50    event window: handlers        no: read one binding at a time
//   60    event window: work queue      no: one element at a time
//   70    event window: timer           no: only to arm it or ask for that
//   (80)  the Linux loop's own lock     no: in libAppLoop, taken inside
//                                       SetTimer and friends, released before
//                                       any window procedure runs
//
// Only the event manager's lock is ever held across foreign code, so the
// only waits that can join a cycle are a delivery's and a wait for another
// thread's plug-in start; the plug-in manager refuses the latter wherever it
// could close a cycle (see CPluginMagr). Posting never blocks on a lock that
// a drain holds. The teardown at process exit takes the event manager's lock
// only within a bound (LockWithin), and gives up what needs it past that:
// another thread's delivery may never end.
//
// With APPCORE_LOCK_CHECKS defined (the test builds), taking a lock against
// this order aborts the process with the names of both locks, so every test
// run checks the hierarchy.
#ifndef CORE_LOCK_H
#define CORE_LOCK_H

#include <atomic>

#include "platform/Lock.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

#ifdef APPCORE_LOCK_CHECKS
#include <stdio.h>
#include <stdlib.h>
#endif

namespace IAPP_interface {

enum class LockRank : int {
    kEventMagr = 10,
    kPluginMagr = 20,
    kPluginLst = 30,
    kRegistry = 40,
    kWndHandlers = 50,
    kWndQueue = 60,
    kWndTimer = 70,
};

class CLock {
public:
    CLock(LockRank rank, const char* name) : m_Rank(rank), m_pName(name) {}
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    // Re-entry is counted here, so the platform lock is taken only by a
    // thread that does not hold it yet.
    void Lock() {
        const platform::ThreadId self = platform::CurrentThreadId();
        if (m_Owner.load(std::memory_order_relaxed) == self) {
            ++m_nDepth;
            return;
        }
#ifdef APPCORE_LOCK_CHECKS
        CheckOrder();
#endif
        m_Lock.Enter();
        m_Owner.store(self, std::memory_order_relaxed);
#ifdef APPCORE_LOCK_CHECKS
        Held().Push(this);
#endif
        m_nDepth = 1;
    }

    // Lock, unless another thread holds the lock for longer than ms: then
    // false, the lock not taken. It looks again every millisecond rather
    // than sleeping in the lock's queue, so that it never waits beyond the
    // bound; for the process's end, which must not wait for another thread.
    bool LockWithin(uint32_t ms) {
        const platform::ThreadId self = platform::CurrentThreadId();
        if (m_Owner.load(std::memory_order_relaxed) == self) {
            ++m_nDepth;
            return true;
        }
#ifdef APPCORE_LOCK_CHECKS
        CheckOrder();
#endif
        const uint32_t t0 = platform::TickCount();
        while (!m_Lock.TryEnter()) {
            if (platform::TickCount() - t0 >= ms) return false;
            platform::SleepMs(1);
        }
        m_Owner.store(self, std::memory_order_relaxed);
#ifdef APPCORE_LOCK_CHECKS
        Held().Push(this);
#endif
        m_nDepth = 1;
        return true;
    }

    void Unlock() {
        if (--m_nDepth != 0) return;
        m_Owner.store(0, std::memory_order_relaxed);
#ifdef APPCORE_LOCK_CHECKS
        Held().Pop(this);
#endif
        m_Lock.Leave();
    }

    // Gives the lock up at once, however often this thread took it: for a
    // thread that will never return to the scopes that hold it.
    void Abandon() {
        if (!HeldByCurrentThread()) return;
        m_nDepth = 1;
        Unlock();
    }

    // Only the owner writes its own id here, so a thread reads its own id
    // back exactly while it holds the lock.
    bool HeldByCurrentThread() const {
        return m_Owner.load(std::memory_order_relaxed) == platform::CurrentThreadId();
    }

    LockRank Rank() const { return m_Rank; }
    const char* Name() const { return m_pName; }

private:
#ifdef APPCORE_LOCK_CHECKS
    // The locks this thread holds, in the order it took them.
    struct HeldLocks {
        enum { kMax = 32 };
        const CLock* locks[kMax];
        int count;
        void Push(const CLock* lock) {
            if (count < kMax) locks[count] = lock;
            ++count;
        }
        void Pop(const CLock* lock) {
            for (int i = (count < kMax ? count : kMax) - 1; i >= 0; --i) {
                if (locks[i] != lock) continue;
                for (int j = i; j + 1 < count && j + 1 < kMax; ++j) locks[j] = locks[j + 1];
                break;
            }
            --count;
        }
    };
    static HeldLocks& Held() {
        static thread_local HeldLocks held = {{}, 0};
        return held;
    }
    void CheckOrder() const {
        const HeldLocks& held = Held();
        for (int i = 0; i < held.count && i < HeldLocks::kMax; ++i) {
            const CLock* other = held.locks[i];
            if (static_cast<int>(other->m_Rank) < static_cast<int>(m_Rank)) continue;
            fprintf(stderr, "lock order violated: taking \"%s\" (rank %d) while holding \"%s\" (rank %d)\n",
                    m_pName, static_cast<int>(m_Rank), other->m_pName, static_cast<int>(other->m_Rank));
            fflush(stderr);
            abort();
        }
    }
#endif

    platform::Mutex m_Lock;
    std::atomic<platform::ThreadId> m_Owner{0};
    int m_nDepth = 0;  // touched by the owner only
    const LockRank m_Rank;
    const char* const m_pName;
};

class CAutoLock {
public:
    explicit CAutoLock(CLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~CAutoLock() { m_Lock.Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CLock& m_Lock;
};

// Releases a lock that the scope around it took once, for the length of a
// wait, and takes it again on every way out.
class CAutoUnlock {
public:
    explicit CAutoUnlock(CLock& lock) : m_Lock(lock) { m_Lock.Unlock(); }
    ~CAutoUnlock() { m_Lock.Lock(); }
    CAutoUnlock(const CAutoUnlock&) = delete;
    CAutoUnlock& operator=(const CAutoUnlock&) = delete;

private:
    CLock& m_Lock;
};

}  // namespace IAPP_interface

#endif  // CORE_LOCK_H
