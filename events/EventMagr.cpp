#include "events/EventMagr.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <vector>

#include "core/ForeignCalls.h"
#include "core/Lock.h"

namespace IAPP_interface {

// Listeners may subscribe, move and unsubscribe anyone, themselves included,
// from inside OnEvent on the delivering thread. So that no walk ever steps on
// a freed node, an entry taken off while a walk is under way is only marked
// dead (its listener set to null); dead entries are skipped and erased once
// the outermost walk is over.
struct CEventMagr::State {
    std::list<IEventListener*> levels[kLevels];
    CLock lock{LockRank::kEventMagr, "event manager"};
    IAppCore* owner;
    int walkDepth = 0;
    bool hasDead = false;
    // Listeners that heard event 0 from the UnsubscribeAll under way: one
    // started from inside it (a listener destroying the core) serves only
    // the others, so that each hears event 0 once.
    std::vector<IEventListener*> dropped;
    int dropDepth = 0;
    CForeignCalls* foreign = nullptr;
    bool dropExceptions = false;

    explicit State(IAppCore* o) : owner(o) {}

    // Finds the live entry of a listener: level 0 first.
    bool Locate(IEventListener* listener, int& level, std::list<IEventListener*>::iterator& at) {
        for (int l = 0; l < kLevels; ++l) {
            for (auto it = levels[l].begin(); it != levels[l].end(); ++it) {
                if (*it == listener) {
                    level = l;
                    at = it;
                    return true;
                }
            }
        }
        return false;
    }

    void Drop(int level, std::list<IEventListener*>::iterator at) {
        if (walkDepth > 0) {
            *at = nullptr;
            hasDead = true;
        } else {
            levels[level].erase(at);
        }
    }

    void Deliver(IEventListener* listener, uint32_t eventId, uintptr_t param1, uintptr_t param2) {
        if (!dropExceptions) {
            listener->OnEvent(eventId, param1, param2);
            return;
        }
        try {
            listener->OnEvent(eventId, param1, param2);
        } catch (...) {
        }
    }

    void Purge() {
        if (!hasDead) return;
        for (auto& list : levels) list.remove(nullptr);
        hasDead = false;
    }

    // Declared before the walk's lock, so that it runs once the lock is
    // released: the thread's outermost delivery is over only then.
    class AfterWalk {
    public:
        explicit AfterWalk(State& s) : m_State(s) {}
        ~AfterWalk() {
            if (m_State.foreign && !m_State.lock.HeldByCurrentThread()) m_State.foreign->Returned();
        }

    private:
        State& m_State;
    };

    // Counts a walk in and out, also when a listener throws.
    class WalkGuard {
    public:
        explicit WalkGuard(State& s) : m_State(s) { ++m_State.walkDepth; }
        ~WalkGuard() {
            if (--m_State.walkDepth == 0) m_State.Purge();
        }

    private:
        State& m_State;
    };
};

CEventMagr::CEventMagr(IAppCore* owner) : m_pState(new State(owner)) {}

CEventMagr::~CEventMagr() {
    DropListenerExceptions();
    UnsubscribeAll();
    delete m_pState;
    m_pState = nullptr;
}

int32_t CEventMagr::Subscribe(int32_t level, IEventListener* listener) {
    if (level < 0 || level >= kLevels) return -1;
    if (!listener) return -1;  // a null listener would be called on the next Fire
    CAutoLock lock(m_pState->lock);
    int current = -1;
    std::list<IEventListener*>::iterator at;
    if (m_pState->Locate(listener, current, at) && current == level) return 0;
    // Append first: if that allocation throws, nothing has changed.
    m_pState->levels[level].push_back(listener);
    if (current >= 0) m_pState->Drop(current, at);
    return 0;
}

int32_t CEventMagr::Unsubscribe(IEventListener* listener) {
    if (!listener) return -1;
    CAutoLock lock(m_pState->lock);
    int level = -1;
    std::list<IEventListener*>::iterator at;
    if (!m_pState->Locate(listener, level, at)) return -1;
    m_pState->Drop(level, at);
    return 0;
}

int32_t CEventMagr::Fire(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) {
    State& s = *m_pState;
    State::AfterWalk after(s);
    CAutoLock lock(s.lock);
    State::WalkGuard walk(s);
    for (int i = 0; i < kLevels; ++i) {
        const int level = order == 0 ? kLevels - 1 - i : i;
        // end() is read afresh each step, so listeners appended during the
        // walk are reached too.
        for (auto it = s.levels[level].begin(); it != s.levels[level].end(); ++it) {
            if (IEventListener* listener = *it) s.Deliver(listener, eventId, param1, param2);
        }
    }
    return 0;
}

int32_t CEventMagr::UnsubscribeAll() {
    if (!m_pState) return 0;
    State& s = *m_pState;
    State::AfterWalk after(s);
    CAutoLock lock(s.lock);
    State::WalkGuard walk(s);
    struct DropScope {
        State& s;
        explicit DropScope(State& state) : s(state) { ++s.dropDepth; }
        ~DropScope() {
            if (--s.dropDepth == 0) s.dropped.clear();
        }
    } scope(s);
    for (int level = 0; level < kLevels; ++level) {
        auto& list = s.levels[level];
        for (auto it = list.begin(); it != list.end(); ++it) {
            IEventListener* listener = *it;
            if (!listener) continue;
            if (std::find(s.dropped.begin(), s.dropped.end(), listener) != s.dropped.end()) continue;
            s.dropped.push_back(listener);
            s.Deliver(listener, IAPP_EVENT_UNSUBSCRIBED, 0, 0);
        }
        // The level is emptied only once all its listeners have heard event
        // 0: one that re-subscribes to this level meanwhile stays in place
        // and is dropped with the rest.
        for (auto& entry : list) entry = nullptr;
        s.hasDead = true;
    }
    return 0;
}

void CEventMagr::SetForeignCalls(CForeignCalls* calls) {
    CAutoLock lock(m_pState->lock);
    m_pState->foreign = calls;
}

int CEventMagr::UnsubscribeWithin(uintptr_t begin, uintptr_t end) {
    State& s = *m_pState;
    CAutoLock lock(s.lock);
    auto within = [&](const void* p) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= begin && a < end;
    };
    int taken = 0;
    for (int level = 0; level < kLevels; ++level) {
        for (auto it = s.levels[level].begin(); it != s.levels[level].end();) {
            IEventListener* listener = *it;
            auto next = std::next(it);
            if (listener && (within(listener) || within(*reinterpret_cast<void* const*>(listener)))) {
                s.Drop(level, it);
                ++taken;
            }
            it = next;
        }
    }
    return taken;
}

bool CEventMagr::DeliveringOnThisThread() const {
    return m_pState && m_pState->lock.HeldByCurrentThread();
}

void CEventMagr::DropListenerExceptions() {
    CAutoLock lock(m_pState->lock);
    m_pState->dropExceptions = true;
}

}  // namespace IAPP_interface
