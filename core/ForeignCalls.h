// CForeignCalls: each thread's chain of calls across the core's edge, and
// the one question it answers: may [begin, end) be unmapped here now?
//
// Every call that crosses the core's edge puts a Frame on its thread's
// chain, on the stack, allocating nothing: a call into the core notes its
// caller's return address, and a call out (a delivery, a completion
// callback, an entry point) marks that foreign code runs above the frame.
// From the chain the core tells, when an image is let go, whether code of
// that image may still be on this thread's stack:
//   - foreign code that the core called out to ends before that call out
//     returns: the unmapping waits for the thread's outermost call out to
//     end, which the Watcher is told;
//   - code of the image that called into the core below every call out goes
//     on running after the core returns, and the core cannot see where its
//     frame ends: the unmapping waits for a point where nothing of it can be
//     on that thread's stack (the window thread's next tick, which runs from
//     the message loop, or the host's next Instance_DestroyIAppCore).
// Code that reaches the core only through another module's code (a plug-in
// calling the host, which calls the core) is beyond what the chain shows.
// The libraries that wait are the plug-in manager's (CPluginMagr), held by
// their images' records; a plug-in's life and where this fits in it:
// docs/architecture.md.
#ifndef CORE_FOREIGNCALLS_H
#define CORE_FOREIGNCALLS_H

#include <stddef.h>

#include <atomic>

#include "platform/Thread.h"

// The return address of the function this is written in: the code that
// called into the core.
#define APPCORE_CALLER() reinterpret_cast<uintptr_t>(__builtin_return_address(0))

namespace IAPP_interface {

class CForeignCalls {
public:
    // What has to pass before an image may be unmapped on this thread.
    enum class Wait { kNothing, kCallsOut, kSurePoint };

    // Told on a thread whose outermost call out has just returned, while
    // some library waits to be unmapped.
    class Watcher {
    public:
        virtual void CallsOutEnded() = 0;

    protected:
        ~Watcher() = default;
    };

    CForeignCalls() = default;
    CForeignCalls(const CForeignCalls&) = delete;
    CForeignCalls& operator=(const CForeignCalls&) = delete;

    // The plug-in manager, which holds the libraries that wait; null once
    // it is gone.
    void SetWatcher(Watcher* watcher) { m_pWatcher.store(watcher); }
    // How many libraries wait, kept by the watcher: while none does, the end
    // of a call out costs a load.
    void SetWaiting(int n) { m_nWaiting.store(n, std::memory_order_relaxed); }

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
            if (m_bOut && m_pCalls->m_nWaiting.load(std::memory_order_relaxed) != 0) m_pCalls->ReturnedOut();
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

    // May an image spanning [begin, end) be unmapped here now: kNothing when
    // it may, else what has to pass on this thread first. An image whose
    // range is unknown may go only where no foreign code runs above the core.
    Wait MayUnmap(uintptr_t begin, uintptr_t end) const {
        if (begin >= end) return InsideOnThisThread() ? Wait::kSurePoint : Wait::kNothing;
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

    // The process is terminating, or the core keeps its services as they
    // are: the libraries still waiting stay mapped, and nobody is told of
    // a call out's end any more.
    void Abandon() {
        m_pWatcher.store(nullptr);
        m_nWaiting.store(0);
    }

    // For a thread that is ending the process: it never returns to the
    // frames it is in, so nothing waits for them.
    void ForgetThisThread() { m_Top.Set(0); }

private:
    enum { kMaxWalk = 64 };

    const Frame* Top() const { return reinterpret_cast<const Frame*>(m_Top.Get()); }

    // A call out of this thread has returned: once it was the outermost,
    // the watcher unmaps what waited for this thread's calls out.
    void ReturnedOut() {
        if (InsideOnThisThread()) return;
        if (Watcher* watcher = m_pWatcher.load()) watcher->CallsOutEnded();
    }

    std::atomic<Watcher*> m_pWatcher{nullptr};
    platform::ThreadSlot m_Top;  // each thread's innermost Frame
    std::atomic<int> m_nWaiting{0};
};

}  // namespace IAPP_interface

#endif  // CORE_FOREIGNCALLS_H
