// CEventWnd<T, Work>: a hidden window whose 100 ms timer drains posted work on the
// window's thread, in passes of about one second at most.
//
// Posts made while the window is idle go to m_Pending and move to m_Queue at
// the end of the next pass. A post that waited 100 ms for a drain to end goes
// to m_Queue when the window's thread makes it from inside the drain (so the
// same pass may run it), and to m_Pending from any other thread, so that the
// poster never waits for a pass to finish: it may itself be a listener that
// the pass waits for.
//
// The queues hold the work itself (Work, copied in and out). m_Pending takes
// posts without a lock (see CPostFifo); what empties it, the pass's end, the
// count and Destroy, holds the queue lock. No lock is held while a handler
// runs: the queue lock guards one take of a run of elements from the front
// (those the pass does not get to go back in front), the handlers lock one
// step along the bindings. The timer lock keeps the window from going while
// a thread arms its timer or asks for that. Lock order: handlers, queue,
// timer (see core/Lock.h).
//
// The timer is set and killed on the window's thread only, as Win32 requires
// of SetTimer and KillTimer. A post from any other thread that finds it
// stopped asks that thread to arm it, with a message of the window's own
// (kMsgArmTimer) that the window's procedure handles; the message loop
// delivers it ahead of the ticks, so such a post still fires about two ticks
// later.
//
// Env supplies the platform operations (idle event, tick count, window and
// timer, the calling thread), so that the queue logic can also run on a fake
// clock, timer and thread.
#ifndef EVENTS_EVENTWND_H
#define EVENTS_EVENTWND_H

#include <atomic>
#include <iterator>
#include <list>

#include "core/Lock.h"
#include "events/PostFifo.h"
#include "events/WorkFifo.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "platform/Window.h"

namespace IAPP_interface {

struct EventWndPlatform {
    typedef platform::EventHandle Event;
    typedef platform::WindowHandle Window;

    static Event CreateIdleEvent() { return platform::CreateManualResetEvent(true); }
    static void CloseEvent(Event e) { platform::CloseEvent(e); }
    static void SetEvent(Event e) { platform::SetEvent(e); }
    static void ResetEvent(Event e) { platform::ResetEvent(e); }
    static uint32_t Wait(Event e, uint32_t ms) { return platform::WaitEvent(e, ms); }
    static uint32_t TickCount() { return platform::TickCount(); }
    static bool RegisterWindowClass(const WChar* name, platform::WindowProcFn proc) {
        return platform::RegisterWindowClass(name, proc);
    }
    static bool UnregisterWindowClass(const WChar* name) { return platform::UnregisterWindowClass(name); }
    static Window CreateHiddenWindow(const WChar* name) { return platform::CreateHiddenWindow(name); }
    static Window CreateWindowOfRetiredClass(const WChar* name) { return platform::CreateWindowOfRetiredClass(name); }
    static bool DestroyWindow(Window w) { return platform::DestroyWindow(w); }
    static bool RetireWindow(Window w) { return platform::RetireWindow(w); }
    static bool SetWindowProc(Window w, platform::WindowProcFn proc) { return platform::SetWindowProc(w, proc); }
    static bool IsWindow(Window w) { return platform::IsWindow(w); }
    static void SetUserData(Window w, void* p) { platform::SetWindowUserData(w, p); }
    static void* GetUserData(Window w) { return platform::GetWindowUserData(w); }
    static bool PostWindowMessage(Window w, uint32_t msg, uintptr_t wp, intptr_t lp) {
        return platform::PostWindowMessage(w, msg, wp, lp);
    }
    static uintptr_t SetTimer(Window w, uintptr_t id, uint32_t ms) {
        return platform::SetTimer(w, id, ms);
    }
    static bool KillTimer(Window w, uintptr_t id) { return platform::KillTimer(w, id); }
    static intptr_t DefaultWindowProc(Window w, uint32_t msg, uintptr_t wp, intptr_t lp) {
        return platform::DefaultWindowProc(w, msg, wp, lp);
    }
    static platform::ThreadId CurrentThread() { return platform::CurrentThreadId(); }
};

// Work still queued when the window goes away is dropped: neither run nor
// reported.
template <class T, class Work, class Env = EventWndPlatform>
class CEventWnd {
public:
    // Called with the drain's own copy of one element.
    typedef int32_t (T::*Handler)(Work& work);

    enum : uint32_t {
        kTimerId = 1000,
        kTickMs = 100,
        kPassBudgetMs = 1000,
        kPostWaitMs = 100,
        kReentryProbeMs = 1,
        kTakenAtOnce = 32,
        kMsgTimer = platform::kMsgTimer,
        // Private to the class, with wParam kTimerId: arm the timer.
        kMsgArmTimer = platform::kMsgFirstPrivate + 0x113,
    };

    static const WChar* ClassName() { return IAPP_TEXT("QuillEventClassName"); }

    CEventWnd() : m_hIdleEvent(Env::CreateIdleEvent()) {}

    // The idle event goes last: threads still inside Post wait on it until
    // they find the window shut.
    virtual ~CEventWnd() {
        Destroy();
        Env::CloseEvent(m_hIdleEvent);
        m_hIdleEvent = nullptr;
    }

    // Ends the window, refuses every post from now on and drops what is
    // still queued. Idempotent; the owner runs it ahead of the destructor to
    // keep its own teardown order, while plug-in threads may still post.
    void Destroy() {
        if (m_bAbandoned) return;
        // Swapped out under the locks, freed after them.
        CWorkFifo<Work> queued;
        {
            CAutoLock q(m_QueueLock);
            CAutoLock t(m_TimerLock);
            m_bShut = true;
            queued.Swap(m_Queue);
            m_Pending.Close();
        }
        Close();
    }

    CEventWnd(const CEventWnd&) = delete;
    CEventWnd& operator=(const CEventWnd&) = delete;

    // The process is terminating: from now on nothing is called, not even
    // the window manager, and nothing is freed.
    void Abandon() {
        m_bAbandoned = true;
        m_hIdleEvent = nullptr;
        m_Pending.Abandon();
    }

    // 1 when the window was created, else 0. A class that an earlier load
    // of the module left retired (see Close), and marked so, is taken over:
    // the new window gets this procedure of its own, while an old window of
    // that class, which may still wait for its thread to close it, keeps the
    // platform's. A class that anybody else registered, whatever its
    // procedure, makes Create fail and is never touched again. The calling
    // thread becomes the window's thread.
    int Create() {
        const bool registered = Env::RegisterWindowClass(ClassName(), &CEventWnd::WindowProc);
        m_hWnd = registered ? Env::CreateHiddenWindow(ClassName()) : Env::CreateWindowOfRetiredClass(ClassName());
        m_bClassRegistered = registered || m_hWnd;
        if (!m_hWnd) return 0;
        if (!registered && !Env::SetWindowProc(m_hWnd, &CEventWnd::WindowProc)) {
            Env::DestroyWindow(m_hWnd);
            m_hWnd = nullptr;
            return 0;
        }
        m_WindowThread = Env::CurrentThread();
        Env::SetUserData(m_hWnd, this);
        return 1;
    }

    int AddHandler(T* object, Handler method) {
        if (!Env::IsWindow(m_hWnd)) return 0;
        CAutoLock lock(m_HandlersLock);
        m_Handlers.push_back(Binding{object, method});
        return 1;
    }

    // 1 when queued, 0 when the idle event failed or the window is shut.
    // Throws std::bad_alloc with nothing queued.
    int Post(const Work& work) {
        if (m_bShut) return 0;
        const uint32_t wait = Env::Wait(m_hIdleEvent, kPostWaitMs);
        if (wait == platform::kWaitSignalled) {
            if (!m_Pending.Push(work)) return 0;
        } else if (wait == platform::kWaitTimeout) {
            if (DrainingOnThisThread()) {
                // A listener or callback of the running drain: its pass may
                // still run this.
                CAutoLock lock(m_QueueLock);
                if (m_bShut) return 0;
                m_Queue.PushBack(work);
            } else {
                // Behind everything this thread posted before; the pass's
                // move at its end, or the tick armed below, picks it up.
                if (!m_Pending.Push(work)) return 0;
            }
        } else {
            return 0;
        }
        if (m_nTimerId == 0) ArmFromAnyThread();
        return 1;
    }

    static intptr_t PLATFORM_CALLBACK WindowProc(typename Env::Window window, uint32_t message,
                                                 uintptr_t wParam, intptr_t lParam) {
        CEventWnd* self = static_cast<CEventWnd*>(Env::GetUserData(window));
        if (self && message == kMsgTimer && wParam == kTimerId) {
            try {
                self->OnTimer();
            } catch (...) {
            }
        } else if (self && message == kMsgArmTimer && wParam == kTimerId) {
            self->OnArmRequest();
        }
        return Env::DefaultWindowProc(window, message, wParam, lParam);
    }

    // One tick.
    void OnTimer() {
        // A drain already under way on this thread means a handler runs a
        // nested message loop: keep ticking, drain nothing.
        if (Env::Wait(m_hIdleEvent, kReentryProbeMs) != platform::kWaitSignalled) {
            Arm();
            return;
        }
        Env::KillTimer(m_hWnd, kTimerId);
        m_nTimerId = 0;
        Env::ResetEvent(m_hIdleEvent);
        m_DrainThread.store(Env::CurrentThread());
        try {
            Binding binding;
            for (size_t i = 0; BindingAt(i, binding); ++i) RunPass(binding);
        } catch (...) {
            // The element that threw is gone; the rest waits for the next
            // post to arm the timer.
        }
        m_DrainThread.store(0);
        Env::SetEvent(m_hIdleEvent);
    }

    // True on the window's thread while it drains, in the handlers it runs.
    bool DrainingOnThisThread() const { return m_DrainThread.load() == Env::CurrentThread(); }

    // For inspection by tests and tools.
    size_t QueuedCount() {
        CAutoLock q(m_QueueLock);
        const size_t inHand = m_bShut ? 0 : m_nInHand.load(std::memory_order_relaxed);
        return m_Queue.Size() + inHand + m_Pending.Count();
    }
    bool HasWindow() const { return m_hWnd != nullptr; }

private:
    struct Binding {
        T* object = nullptr;
        Handler method = nullptr;
    };

    // Bindings are only ever appended, so an index stays valid; the lock is
    // held only to read one.
    bool BindingAt(size_t index, Binding& out) {
        CAutoLock lock(m_HandlersLock);
        if (index >= m_Handlers.size()) return false;
        auto it = m_Handlers.begin();
        std::advance(it, index);
        out = *it;
        return true;
    }

    // A pass takes a run of elements at a time. It stops once its budget is
    // spent, or the window is shut, or a handler throws; what it took and
    // did not run goes back in front (or, once shut, is dropped).
    void RunPass(const Binding& binding) {
        const uint32_t t0 = Env::TickCount();
        Work taken[kTakenAtOnce];
        for (bool spent = false; !spent;) {
            size_t n;
            {
                CAutoLock queue(m_QueueLock);
                n = m_Queue.TakeFront(taken, kTakenAtOnce);
                m_nInHand.store(n, std::memory_order_relaxed);
            }
            if (n == 0) break;
            size_t done = 0;
            try {
                while (done < n && !m_bShut) {
                    m_nInHand.store(n - done - 1, std::memory_order_relaxed);
                    (binding.object->*binding.method)(taken[done++]);
                    if (static_cast<int32_t>(Env::TickCount() - t0) > static_cast<int32_t>(kPassBudgetMs)) {
                        spent = true;
                        break;
                    }
                }
            } catch (...) {
                GiveBack(taken + done, n - done);
                throw;
            }
            GiveBack(taken + done, n - done);
            if (m_bShut) break;
        }
        bool more;
        {
            CAutoLock queue(m_QueueLock);
            // What did not fit stays pending for the next tick, as does a
            // post still being written, whose poster may have found the
            // timer running before this pass stopped it.
            more = !m_Pending.MoveTo(m_Queue) || !m_Queue.Empty() || m_Pending.Unmoved();
        }
        if (more) Arm();
    }

    void GiveBack(const Work* rest, size_t n) {
        CAutoLock queue(m_QueueLock);
        if (n && !m_bShut) m_Queue.PutBack(rest, n);
        m_nInHand.store(0, std::memory_order_relaxed);
    }

    // A post that found the timer stopped. Only the window's thread may arm
    // it; any other asks that thread, and asks once until the request is
    // handled, so that a window thread that does not pump is not sent a
    // message per post.
    void ArmFromAnyThread() {
        if (m_WindowThread == Env::CurrentThread()) {
            Arm();
            return;
        }
        if (m_bArmRequested.load() || m_bArmRequested.exchange(true)) return;
        CAutoLock lock(m_TimerLock);
        if (!m_hWnd || m_bShut || !Env::PostWindowMessage(m_hWnd, kMsgArmTimer, kTimerId, 0))
            m_bArmRequested.store(false);
    }

    // On the window's thread. The flag goes first: a post that comes after
    // this look at the timer asks again.
    void OnArmRequest() {
        m_bArmRequested.store(false);
        if (m_nTimerId == 0) Arm();
    }

    // On the window's thread, under the timer lock, so that no thread arms
    // a timer on a window that Close is ending.
    void Arm() {
        CAutoLock lock(m_TimerLock);
        // Without a window there is nothing to tick; a null window would make
        // a thread timer instead.
        if (m_hWnd && !m_bShut) m_nTimerId = Env::SetTimer(m_hWnd, kTimerId, kTickMs);
    }

    // The end of the window: no tick reaches OnTimer once the user data is
    // cleared, and destroying the window and its class on the owning thread
    // leaves nothing that points into this module, so it can be loaded again.
    // Any other thread cannot destroy the window (the module is unloaded
    // there, say), nor kill its timer: the window is retired instead, its
    // procedure and its class's replaced by the platform's default one, which
    // lives outside the module, so that its ticks and any request to arm
    // still queued reach no code of the module; its own thread destroys it,
    // timer and all, at its next dispatch. Until then the class cannot be
    // unregistered; it stays retired, and marked so, for the next Create to
    // take over. A window that ended with its thread no longer holds the
    // class.
    void Close() {
        typename Env::Window window;
        {
            CAutoLock lock(m_TimerLock);
            window = m_hWnd;
            m_hWnd = nullptr;
        }
        if (window) {
            if (m_WindowThread == Env::CurrentThread()) Env::KillTimer(window, kTimerId);
            m_nTimerId = 0;
            Env::SetUserData(window, nullptr);
            if (!Env::DestroyWindow(window)) Env::RetireWindow(window);
        }
        if (m_bClassRegistered) Env::UnregisterWindowClass(ClassName());
        m_bClassRegistered = false;
    }

    typename Env::Event m_hIdleEvent;
    typename Env::Window m_hWnd = nullptr;
    std::atomic<uintptr_t> m_nTimerId{0};
    std::list<Binding> m_Handlers;
    CWorkFifo<Work> m_Queue;
    CPostFifo<Work> m_Pending;
    // Taken by the running pass and not yet run (dropped once shut): written
    // by the window's thread alone, read for QueuedCount.
    std::atomic<size_t> m_nInHand{0};
    CLock m_HandlersLock{LockRank::kWndHandlers, "event window handlers"};
    CLock m_QueueLock{LockRank::kWndQueue, "event window work queue"};
    CLock m_TimerLock{LockRank::kWndTimer, "event window timer"};
    // The thread that is draining, 0 while idle.
    std::atomic<platform::ThreadId> m_DrainThread{0};
    // Set by Create, before any other thread can post.
    platform::ThreadId m_WindowThread = 0;
    // A request to arm is on its way to the window's thread.
    std::atomic<bool> m_bArmRequested{false};
    bool m_bClassRegistered = false;  // registered here, or taken over retired
    std::atomic<bool> m_bShut{false};  // Destroy has run: every post is refused
    bool m_bAbandoned = false;
};

}  // namespace IAPP_interface

#endif  // EVENTS_EVENTWND_H
