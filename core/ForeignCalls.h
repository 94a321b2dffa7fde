// CForeignCalls: where the core calls code that is not its own (listeners,
// posted-event callbacks, plug-in entry points), per thread, so that a
// plug-in's library is never freed while a call from it into the core is
// still in progress: the free then waits until the outermost such call on
// that thread has returned into the core.
#ifndef CORE_FOREIGNCALLS_H
#define CORE_FOREIGNCALLS_H

#include <atomic>
#include <utility>
#include <vector>

#include "core/Lock.h"
#include "platform/DynamicLibrary.h"
#include "platform/Thread.h"

namespace IAPP_interface {

class CForeignCalls {
public:
    // Tells whether this thread is delivering an event: listeners are
    // counted by the event manager, which knows that for free.
    typedef bool (*DeliveringFn)(void* context);

    CForeignCalls() = default;
    CForeignCalls(const CForeignCalls&) = delete;
    CForeignCalls& operator=(const CForeignCalls&) = delete;

    void SetDeliveringProbe(DeliveringFn delivering, void* context) {
        m_pfnDelivering = delivering;
        m_pContext = context;
    }

    // Marks one call out into foreign code on this thread for its scope.
    class Scope {
    public:
        explicit Scope(CForeignCalls* calls) : m_pCalls(calls) {
            if (m_pCalls) m_pCalls->Enter();
        }
        ~Scope() {
            if (m_pCalls) m_pCalls->Leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CForeignCalls* m_pCalls;
    };

    bool InsideOnThisThread() {
        if (m_pfnDelivering && m_pfnDelivering(m_pContext)) return true;
        return m_Depth.Get() != 0;
    }

    // Frees the library now, or once this thread has returned from the
    // foreign code it is in.
    void FreeWhenSafe(platform::Library library) {
        if (!library) return;
        if (InsideOnThisThread()) {
            CAutoLock lock(m_Lock);
            m_Deferred.emplace_back(platform::CurrentThreadId(), std::move(library));
            m_nDeferred.fetch_add(1);
            return;
        }
        library.Reset();
    }

    // The process is terminating: the libraries still waiting are left to
    // the system rather than freed.
    void Abandon() {
        CAutoLock lock(m_Lock);
        for (auto& entry : m_Deferred) (void)entry.second.Release();
        m_Deferred.clear();
    }

    // A delivery has ended on this thread, or a marked call returned.
    void Returned() {
        if (m_nDeferred.load() != 0) FreeDeferred();
    }

private:
    // Allocate nothing: a posted event's stage-0 call must happen even
    // when memory has run out.
    void Enter() { m_Depth.Set(m_Depth.Get() + 1); }

    void Leave() {
        m_Depth.Set(m_Depth.Get() - 1);
        Returned();
    }

    // This thread's deferred libraries, in the order they were let go; their
    // static destructors run with no lock held.
    void FreeDeferred() {
        if (InsideOnThisThread()) return;
        const platform::ThreadId self = platform::CurrentThreadId();
        std::vector<platform::Library> mine;
        {
            CAutoLock lock(m_Lock);
            for (auto it = m_Deferred.begin(); it != m_Deferred.end();) {
                if (it->first != self) {
                    ++it;
                    continue;
                }
                mine.push_back(std::move(it->second));
                it = m_Deferred.erase(it);
                m_nDeferred.fetch_sub(1);
            }
        }
        for (auto& library : mine) library.Reset();
    }

    CLock m_Lock{LockRank::kForeignCalls, "foreign calls"};
    platform::ThreadSlot m_Depth;  // calls out in progress on each thread
    std::vector<std::pair<platform::ThreadId, platform::Library>> m_Deferred;
    std::atomic<int> m_nDeferred{0};
    DeliveringFn m_pfnDelivering = nullptr;
    void* m_pContext = nullptr;
};

}  // namespace IAPP_interface

#endif  // CORE_FOREIGNCALLS_H
