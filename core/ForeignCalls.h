// CForeignCalls: where, on each thread, the core meets code that is not its
// own, so that a plug-in's library is never unmapped under that code.
//
// Every call that crosses the core's edge puts a Frame on its thread's
// chain, on the stack, allocating nothing: a call into the core notes its
// caller's return address, and a call out (a delivery, a completion
// callback, an entry point) marks that foreign code runs above the frame.
// From the chain the core tells, when an image is let go, whether code of
// that image may still be on this thread's stack:
//   - foreign code that the core called out to ends before that call out
//     returns: the free waits for the thread's outermost call out to end;
//   - code of the image that called into the core below every call out goes
//     on running after the core returns, and the core cannot see where its
//     frame ends: the free waits for a point where nothing of it can be on
//     that thread's stack (the window thread's next tick, which runs from
//     the message loop, or the host's next Instance_DestroyIAppCore).
// Code that reaches the core only through another module's code (a plug-in
// calling the host, which calls the core) is beyond what the chain shows.
// A plug-in's life and where this fits in it: docs/architecture.md.
#ifndef CORE_FOREIGNCALLS_H
#define CORE_FOREIGNCALLS_H

#include <atomic>
#include <utility>
#include <vector>

#include "core/Lock.h"
#include "platform/DynamicLibrary.h"
#include "platform/Thread.h"

// The return address of the function this is written in: the code that
// called into the core.
#define APPCORE_CALLER() reinterpret_cast<uintptr_t>(__builtin_return_address(0))

namespace IAPP_interface {

class CForeignCalls {
public:
    // What has to happen before a library that was let go is unmapped.
    enum class Wait { kNothing, kCallsOut, kSurePoint };

    // Told when a library that had to wait is about to be unmapped: what was
    // put into the core meanwhile that points into its image (a plug-in that
    // let itself go and then registered or subscribed again) must go first.
    class Sweeper {
    public:
        virtual void Leaving(uintptr_t begin, uintptr_t end) = 0;

    protected:
        ~Sweeper() = default;
    };

    CForeignCalls() = default;
    CForeignCalls(const CForeignCalls&) = delete;
    CForeignCalls& operator=(const CForeignCalls&) = delete;
    // Libraries still waiting are freed with the core.
    ~CForeignCalls() = default;

    // The plug-in manager, whose sweep runs before a library that waited
    // is unmapped; null once it is gone. Set while no library waits.
    void SetSweeper(Sweeper* sweeper) { m_pSweeper = sweeper; }

    // One crossing of the core's edge for its scope: from is the caller's
    // return address for a call in (0 when none), out marks that foreign
    // code runs above it. A null CForeignCalls makes it a no-op.
    class Frame {
    public:
        Frame(CForeignCalls* calls, uintptr_t from, bool out) : m_pCalls(calls), m_From(from), m_bOut(out) {
            if (m_pCalls) {
                m_pPrev = reinterpret_cast<Frame*>(m_pCalls->m_Top.Get());
                m_pCalls->m_Top.Set(reinterpret_cast<uintptr_t>(this));
            }
        }
        ~Frame() {
            if (!m_pCalls) return;
            m_pCalls->m_Top.Set(reinterpret_cast<uintptr_t>(m_pPrev));
            if (m_bOut && m_pCalls->m_nDeferred.load(std::memory_order_relaxed) != 0) m_pCalls->ReturnedOut();
        }
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

        // No crossing of the core's edge is below this one on its thread.
        bool Outermost() const { return m_pPrev == nullptr; }

    private:
        friend class CForeignCalls;
        CForeignCalls* const m_pCalls;
        Frame* m_pPrev = nullptr;
        const uintptr_t m_From;
        const bool m_bOut;
    };

    // True while this thread runs foreign code that the core called.
    bool InsideOnThisThread() const {
        for (const Frame* f = Top(); f; f = f->m_pPrev)
            if (f->m_bOut) return true;
        return false;
    }

    // The return address of this thread's outermost call into the core, 0
    // when the thread is not in a call in (or the outermost crossing is a
    // call out, as in a posted event's callback).
    uintptr_t OutermostCaller() const {
        const Frame* f = Top();
        if (!f) return 0;
        while (f->m_pPrev) f = f->m_pPrev;
        return f->m_From;
    }

    // What an image spanning [begin, end) has to wait for on this thread
    // before it may be unmapped.
    Wait WaitFor(uintptr_t begin, uintptr_t end) const {
        // Oldest first: a call in from the image below every call out means
        // the image's own frame lies beneath the core.
        const Frame* chain[kMaxWalk];
        size_t n = 0;
        bool deep = false;
        for (const Frame* f = Top(); f; f = f->m_pPrev) {
            if (n == kMaxWalk) {
                deep = true;
                break;
            }
            chain[n++] = f;
        }
        bool out = deep;
        for (size_t i = n; i-- > 0;) {
            const Frame* f = chain[i];
            if (!out && f->m_From >= begin && f->m_From < end) return Wait::kSurePoint;
            if (f->m_bOut) out = true;
        }
        if (deep) return Wait::kSurePoint;
        return out ? Wait::kCallsOut : Wait::kNothing;
    }

    // Unmaps the library now, or keeps it until what it waits for has
    // passed. kSurePoint when the caller has to bring such a point about.
    Wait Release(platform::Library library, uintptr_t begin, uintptr_t end) {
        if (!library) return Wait::kNothing;
        const Wait wait = begin < end ? WaitFor(begin, end) : (InsideOnThisThread() ? Wait::kSurePoint : Wait::kNothing);
        if (wait == Wait::kNothing) {
            library.Reset();
            return wait;
        }
        CAutoLock lock(m_Lock);
        try {
            m_Deferred.push_back(Deferred{platform::CurrentThreadId(), wait, begin, end, platform::Library()});
        } catch (...) {
            // Out of memory: the image stays mapped for good rather than
            // being unmapped under running code.
            (void)library.Release();
            return Wait::kNothing;
        }
        m_Deferred.back().library = std::move(library);
        m_nDeferred.fetch_add(1);
        return wait;
    }

    // A point where no foreign code is on this thread's stack below the
    // core, nor any of it above: the libraries that waited for one are freed,
    // those this thread let go included. all: from every thread, where the
    // host vouches that no other thread is in the core (its
    // Instance_DestroyIAppCore).
    void AtSurePoint(bool all) {
        if (InsideOnThisThread() || m_nDeferred.load() == 0) return;
        const platform::ThreadId self = platform::CurrentThreadId();
        FreeWhere([&](const Deferred& d) {
            if (d.wait == Wait::kSurePoint ? !all && d.thread != self : d.thread != self) return false;
            // Still the caller below: this very call came from the image.
            return d.begin >= d.end || WaitFor(d.begin, d.end) == Wait::kNothing;
        });
    }

    // The process is terminating: the libraries still waiting are left to
    // the system rather than freed.
    void Abandon() {
        CAutoLock lock(m_Lock);
        for (auto& entry : m_Deferred) (void)entry.library.Release();
        m_Deferred.clear();
        m_nDeferred.store(0);
    }

    // For a thread that is ending the process: it never returns to the
    // frames it is in, so nothing waits for them.
    void ForgetThisThread() { m_Top.Set(0); }

private:
    enum { kMaxWalk = 64 };

    struct Deferred {
        platform::ThreadId thread;
        Wait wait;
        uintptr_t begin, end;
        platform::Library library;
    };

    const Frame* Top() const { return reinterpret_cast<const Frame*>(m_Top.Get()); }

    // A call out of this thread has returned: once it was the outermost,
    // what waited for this thread's calls out is freed.
    void ReturnedOut() {
        if (InsideOnThisThread()) return;
        const platform::ThreadId self = platform::CurrentThreadId();
        FreeWhere([&](const Deferred& d) { return d.wait == Wait::kCallsOut && d.thread == self; });
    }

    // One at a time, in the order they were let go, each taken out under
    // the lock and freed after it: static destructors run with no lock
    // held, and nothing is allocated on the way out of a call. Each one
    // whole, its sweep and its unmapping, before the next: a free that
    // comes up inside one (a listener of the sweep's announcements returns,
    // or lets another plug-in go) is left to this loop, which takes it in
    // its turn, so that the order is the order of letting go, listeners or
    // none (docs/architecture.md).
    template <class Pred>
    void FreeWhere(Pred pred) {
        if (m_Freeing.Get()) return;
        struct Freeing {
            platform::ThreadSlot& slot;
            explicit Freeing(platform::ThreadSlot& s) : slot(s) { slot.Set(1); }
            ~Freeing() { slot.Set(0); }
        } freeing(m_Freeing);
        for (;;) {
            platform::Library library;
            uintptr_t begin, end;
            {
                CAutoLock lock(m_Lock);
                auto it = m_Deferred.begin();
                while (it != m_Deferred.end() && !pred(*it)) ++it;
                if (it == m_Deferred.end()) return;
                library = std::move(it->library);
                begin = it->begin;
                end = it->end;
                m_Deferred.erase(it);
                m_nDeferred.fetch_sub(1);
            }
            if (m_pSweeper && begin < end) {
                try {
                    m_pSweeper->Leaving(begin, end);
                } catch (...) {
                    // On the way out of a call: nobody to hand it to.
                }
            }
            library.Reset();
        }
    }

    Sweeper* m_pSweeper = nullptr;
    CLock m_Lock{LockRank::kForeignCalls, "foreign calls"};
    platform::ThreadSlot m_Top;      // each thread's innermost Frame
    platform::ThreadSlot m_Freeing;  // 1 while the thread is in FreeWhere
    std::vector<Deferred> m_Deferred;
    std::atomic<int> m_nDeferred{0};
};

}  // namespace IAPP_interface

#endif  // CORE_FOREIGNCALLS_H
