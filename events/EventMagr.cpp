#include "events/EventMagr.h"

#include <stddef.h>

#include <algorithm>
#include <vector>

#include "core/ForeignCalls.h"
#include "core/Lock.h"

namespace IAPP_interface {

// Listeners may subscribe, move and unsubscribe anyone, themselves included,
// from inside OnEvent on the delivering thread. So that no walk ever steps on
// a freed node, an entry taken off while a walk is under way is only marked
// dead (its listener set to null); dead entries are skipped and erased once
// the outermost walk is over. A level is an array walked by index, its size
// read afresh at each step: an append that moves the array leaves the walk's
// place valid.
struct CEventMagr::State {
    typedef std::vector<IEventListener*> Level;
    Level levels[kLevels];
    // Bit l is set while level l holds entries, live or dead: a delivery
    // skips the empty levels without reading their arrays.
    unsigned occupied = 0;
    CLock lock{LockRank::kEventMagr, "event manager"};
    IAppCore* owner;
    int walkDepth = 0;
    bool hasDead = false;
    // Listeners that heard event 0 from the UnsubscribeAll under way: one
    // started from inside it (a listener destroying the core) serves only
    // the others, so that each hears event 0 once.
    std::vector<IEventListener*> dropped;
    int dropDepth = 0;
    CForeignCalls* const foreign;
    bool dropExceptions = false;

    State(IAppCore* o, CForeignCalls* calls) : owner(o), foreign(calls) {}

    // Finds the live entry of a listener: level 0 first.
    bool Locate(IEventListener* listener, int& level, size_t& at) {
        for (int l = 0; l < kLevels; ++l) {
            auto it = std::find(levels[l].begin(), levels[l].end(), listener);
            if (it != levels[l].end()) {
                level = l;
                at = static_cast<size_t>(it - levels[l].begin());
                return true;
            }
        }
        return false;
    }

    // True when the entry was erased at once, so that the next one has
    // moved into its place.
    bool Drop(int level, size_t at) {
        if (walkDepth > 0) {
            levels[level][at] = nullptr;
            hasDead = true;
            return false;
        }
        levels[level].erase(levels[level].begin() + static_cast<ptrdiff_t>(at));
        if (levels[level].empty()) occupied &= ~(1u << level);
        return true;
    }

    // One level, in the order of arrival, including those that arrive
    // during the walk. Nothing is erased while a walk is under way, so only
    // an append can move the array: the walk reads on where it stands,
    // from the array's new place if a listener's call moved it, and looks
    // for appended entries when it reaches the end.
    void Walk(const Level& level, uint32_t eventId, uintptr_t param1, uintptr_t param2) {
        IEventListener* const* entries = level.data();
        size_t end = level.size();
        for (size_t i = 0;;) {
            if (i == end) {
                end = level.size();
                if (i == end) return;
                entries = level.data();
            }
            IEventListener* listener = entries[i++];
            if (!listener) continue;
            Deliver(listener, eventId, param1, param2);
            if (level.data() != entries) {
                entries = level.data();
                end = level.size();
            }
        }
    }

    // A throw costs nothing until it happens, so the exception mode is
    // looked at only then: passed on to whoever fired, or dropped.
    void Deliver(IEventListener* listener, uint32_t eventId, uintptr_t param1, uintptr_t param2) {
        try {
            listener->OnEvent(eventId, param1, param2);
        } catch (...) {
            if (!dropExceptions) throw;
        }
    }

    void Purge() {
        if (!hasDead) return;
        for (int l = 0; l < kLevels; ++l) {
            levels[l].erase(std::remove(levels[l].begin(), levels[l].end(), nullptr), levels[l].end());
            if (levels[l].empty()) occupied &= ~(1u << l);
        }
        hasDead = false;
    }

    // Counts a walk in and out, also when a listener throws.
    class WalkGuard {
    public:
        explicit WalkGuard(State& s) : m_State(s) { ++m_State.walkDepth; }
        ~WalkGuard() {
            if (--m_State.walkDepth == 0 && m_State.hasDead) m_State.Purge();
        }

    private:
        State& m_State;
    };
};

CEventMagr::CEventMagr(IAppCore* owner, CForeignCalls* calls) : m_pState(new State(owner, calls)) {}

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
    size_t at = 0;
    if (m_pState->Locate(listener, current, at) && current == level) return 0;
    // Append first: if that allocation throws, nothing has changed.
    m_pState->levels[level].push_back(listener);
    m_pState->occupied |= 1u << level;
    if (current >= 0) m_pState->Drop(current, at);
    return 0;
}

int32_t CEventMagr::Unsubscribe(IEventListener* listener) {
    if (!listener) return -1;
    CAutoLock lock(m_pState->lock);
    int level = -1;
    size_t at = 0;
    if (!m_pState->Locate(listener, level, at)) return -1;
    m_pState->Drop(level, at);
    return 0;
}

int32_t CEventMagr::Fire(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) {
    return FireFrom(APPCORE_CALLER(), eventId, param1, param2, order);
}

int32_t CEventMagr::FireFrom(uintptr_t from, uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) {
    State& s = *m_pState;
    // Ends after the lock is released: the thread's outermost delivery is
    // over only then.
    CForeignCalls::Frame frame(s.foreign, from, true);
    CAutoLock lock(s.lock);
    State::WalkGuard walk(s);
#if defined(APPCORE_TEST_FAULT_LEVELS_REVERSED)  // a deliberate fault, for the model's tests only
    order = !order;
#endif
    // From one occupied level to the next; the mask is read afresh after
    // each, since a listener may fill a level that was empty.
    if (order == 0) {
        for (int level = kLevels - 1; level >= 0; --level) {
            const unsigned below = s.occupied & ((2u << level) - 1);
            if (!below) break;
            while (!(below & (1u << level))) --level;
            s.Walk(s.levels[level], eventId, param1, param2);
        }
    } else {
        for (int level = 0; level < kLevels; ++level) {
            unsigned ahead = s.occupied >> level;
            if (!ahead) break;
            for (; !(ahead & 1); ahead >>= 1) ++level;
            s.Walk(s.levels[level], eventId, param1, param2);
        }
    }
    return 0;
}

int32_t CEventMagr::UnsubscribeAll() {
    if (!m_pState) return 0;
    State& s = *m_pState;
    CForeignCalls::Frame frame(s.foreign, 0, true);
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
        State::Level& list = s.levels[level];
        for (size_t i = 0; i < list.size(); ++i) {
            IEventListener* listener = list[i];
            if (!listener) continue;
            if (std::find(s.dropped.begin(), s.dropped.end(), listener) != s.dropped.end()) continue;
            s.dropped.push_back(listener);
            s.Deliver(listener, IAPP_EVENT_UNSUBSCRIBED, 0, 0);
#if defined(APPCORE_TEST_FAULT_EVENT0_TWICE)  // a deliberate fault, for the model's tests only
            s.Deliver(listener, IAPP_EVENT_UNSUBSCRIBED, 0, 0);
#endif
        }
        // The level is emptied only once all its listeners have heard event
        // 0: one that re-subscribes to this level meanwhile stays in place
        // and is dropped with the rest.
        for (auto& entry : list) entry = nullptr;
        s.hasDead = true;
    }
    return 0;
}

void CEventMagr::AbandonThisThreadsDelivery() {
    if (m_pState && m_pState->lock.HeldByCurrentThread()) m_pState->lock.Abandon();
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
        for (size_t i = 0; i < s.levels[level].size();) {
            IEventListener* listener = s.levels[level][i];
            if (listener && (within(listener) || within(*reinterpret_cast<void* const*>(listener)))) {
                ++taken;
                if (s.Drop(level, i)) continue;
            }
            ++i;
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
