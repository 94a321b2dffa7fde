#include "events/EventMagr.h"

#include <stddef.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "core/AddressIndex.h"
#include "core/ForeignCalls.h"
#include "core/Lock.h"

namespace IAPP_interface {

namespace {

// A set of listeners by address, in one array with open addressing: the
// core's destroy puts every listener in it, and a node of its own for each
// (an unordered_set's) cost more than the rest of the destroy at 100,000.
class ListenerSet {
public:
    // Room for n members without growing. May throw std::bad_alloc.
    void Reserve(size_t n) {
        if (2 * n > m_Slots.size()) Rehash(2 * n);
    }

    // False when the listener is in already. May throw std::bad_alloc, the
    // set unchanged.
    bool Insert(IEventListener* listener) {
        if (2 * (m_nCount + 1) > m_Slots.size()) Rehash(2 * (m_nCount + 1));
        size_t i = Home(listener);
        for (; m_Slots[i]; i = (i + 1) & (m_Slots.size() - 1))
            if (m_Slots[i] == listener) return false;
        m_Slots[i] = listener;
        ++m_nCount;
        return true;
    }

    void Clear() {
        std::vector<IEventListener*>().swap(m_Slots);
        m_nCount = 0;
    }

private:
    size_t Home(IEventListener* listener) const {
        // Fibonacci hashing of the address without its alignment bits.
        const uint64_t h = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(listener)) >> 3) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 32) & (m_Slots.size() - 1);
    }

    void Rehash(size_t atLeast) {
        size_t size = 16;
        while (size < atLeast) size *= 2;
        std::vector<IEventListener*> old(size, nullptr);
        old.swap(m_Slots);
        for (IEventListener* listener : old) {
            if (!listener) continue;
            size_t i = Home(listener);
            while (m_Slots[i]) i = (i + 1) & (m_Slots.size() - 1);
            m_Slots[i] = listener;
        }
    }

    std::vector<IEventListener*> m_Slots;  // a power of two of them, or none
    size_t m_nCount = 0;
};

}  // namespace

// Listeners may subscribe, move and unsubscribe anyone, themselves included,
// from inside OnEvent on the delivering thread. So that no walk ever steps on
// a freed node, an entry taken off is only marked dead (its listener set to
// null) and skipped by the walks; a level is compacted only while no walk is
// under way, and only once its dead entries outnumber its live ones, so that
// taking a listener off costs constant time however many stand beside it. A
// level is an array walked by index, its size read afresh at each step: an
// append that moves the array leaves the walk's place valid. An index from
// each live listener to its level and slot finds it without a search, and
// two indexes by address, of the object and of its table of virtual
// functions, find those of a leaving library without a look at the others.
struct CEventMagr::State {
    typedef std::vector<IEventListener*> Entries;
    struct Level {
        Entries entries;
        size_t live = 0;
    };
    struct Place;
    // A live listener's node in the index. Nodes stay where they are while
    // others come and go, so the indexes by address point at them.
    typedef std::pair<IEventListener* const, Place> Node;
    typedef CAddressIndex<Node*> ByAddress;
    struct Place {
        int level;
        size_t slot;
        // The table of virtual functions as it was at the subscription: a
        // listener that unsubscribes from its destructor may have another
        // by then.
        uintptr_t table;
        ByAddress::Pos objectPlace, tablePlace;
    };
    Level levels[kLevels];
    std::unordered_map<IEventListener*, Place> index;  // the live entries
    // The number of live listeners, written under the lock as the index
    // changes: a delivery to nobody reads it and is over without the lock.
    std::atomic<size_t> listening{0};
    ByAddress objects, tables;
    // Bit l is set while level l holds entries, live or dead: a delivery
    // skips the empty levels without reading their arrays.
    unsigned occupied = 0;
    CLock lock{LockRank::kEventMagr, "event manager"};
    IAppCore* owner;
    int walkDepth = 0;
    // Bit l is set when level l lost entries during a walk: it is tidied
    // once the outermost walk is over.
    unsigned untidy = 0;
    // Listeners that heard event 0 from the UnsubscribeAll under way: one
    // started from inside it (a listener destroying the core) serves only
    // the others, so that each hears event 0 once.
    ListenerSet dropped;
    int dropDepth = 0;
    CForeignCalls* const foreign;
    bool dropExceptions = false;

    State(IAppCore* o, CForeignCalls* calls) : owner(o), foreign(calls) {}

    // Makes sure an append cannot throw: the array grows by doubling.
    static void Room(Entries& e) {
        if (e.size() == e.capacity()) e.reserve(e.empty() ? 4 : 2 * e.size());
    }

    // Places a listener at the end of a level: one that stands nowhere
    // (known null) or one that moves (its place in known). Whatever
    // allocates comes first, so a throw leaves the lists as they were.
    void Append(int level, IEventListener* listener, Place* known) {
        Level& l = levels[level];
        Room(l.entries);
        if (known) {
            known->level = level;
            known->slot = l.entries.size();
        } else {
            const uintptr_t object = reinterpret_cast<uintptr_t>(listener);
            const uintptr_t table = *reinterpret_cast<const uintptr_t*>(listener);
            objects.Reserve(object);
            tables.Reserve(table);
            Node& node = *index.emplace(listener, Place{level, l.entries.size(), table, 0, 0}).first;
            node.second.objectPlace = objects.Add(object, &node);
            node.second.tablePlace = tables.Add(table, &node);
            listening.store(index.size(), std::memory_order_release);
        }
        l.entries.push_back(listener);
        ++l.live;
        occupied |= 1u << level;
    }

    // Takes a live listener out of the indexes; its place, which the caller
    // then drops.
    Place Forget(std::unordered_map<IEventListener*, Place>::iterator it) {
        const Place at = it->second;
        objects.Remove(reinterpret_cast<uintptr_t>(it->first), at.objectPlace,
                       [](Node* moved, ByAddress::Pos p) { moved->second.objectPlace = p; });
        tables.Remove(at.table, at.tablePlace, [](Node* moved, ByAddress::Pos p) { moved->second.tablePlace = p; });
        index.erase(it);
        listening.store(index.size(), std::memory_order_release);
        return at;
    }

    // Marks the live entry at the place dead. The caller sees to the index.
    void Drop(const Place& at) {
        Level& l = levels[at.level];
        l.entries[at.slot] = nullptr;
        --l.live;
        if (walkDepth > 0)
            untidy |= 1u << at.level;
        else
            Tidy(at.level);
    }

    // Outside a walk: dead entries at the end go at once, the rest once
    // they outnumber the live ones, so each costs constant amortised time.
    // Compacting keeps the order of arrival and moves the index along.
    void Tidy(int level) {
        Level& l = levels[level];
        Entries& e = l.entries;
        while (!e.empty() && !e.back()) e.pop_back();
        if (e.size() > 2 * l.live) {
            size_t to = 0;
            for (IEventListener* listener : e) {
                if (!listener) continue;
                index.find(listener)->second.slot = to;
                e[to++] = listener;
            }
            e.resize(to);
        }
        untidy &= ~(1u << level);
        if (e.empty()) {
            occupied &= ~(1u << level);
            // A level of many that all went keeps no large array behind.
            if (e.capacity() > 64) Entries().swap(e);
        }
    }

    void Purge() {
        for (int l = 0; l < kLevels; ++l)
            if (untidy & (1u << l)) Tidy(l);
    }

    // One level, in the order of arrival, including those that arrive
    // during the walk. Nothing is erased while a walk is under way, so only
    // an append can move the array: the walk reads on where it stands,
    // from the array's new place if a listener's call moved it, and looks
    // for appended entries when it reaches the end.
    void Walk(const Entries& level, uint32_t eventId, uintptr_t param1, uintptr_t param2) {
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

    // Counts a walk in and out, also when a listener throws.
    class WalkGuard {
    public:
        explicit WalkGuard(State& s) : m_State(s) { ++m_State.walkDepth; }
        ~WalkGuard() {
            if (--m_State.walkDepth == 0 && m_State.untidy) m_State.Purge();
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
    State& s = *m_pState;
    CAutoLock lock(s.lock);
    auto it = s.index.find(listener);
    if (it == s.index.end()) {
        s.Append(level, listener, nullptr);
        return 0;
    }
    if (it->second.level == level) return 0;
    // Joins its new level before it leaves the old one: the append is the
    // step that may throw.
    const State::Place from = it->second;
    s.Append(level, listener, &it->second);
    s.Drop(from);
    return 0;
}

int32_t CEventMagr::Unsubscribe(IEventListener* listener) {
    if (!listener) return -1;
    State& s = *m_pState;
    CAutoLock lock(s.lock);
    auto it = s.index.find(listener);
    if (it == s.index.end()) return -1;
    s.Drop(s.Forget(it));
    return 0;
}

int32_t CEventMagr::Fire(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) {
    return FireFrom(APPCORE_CALLER(), eventId, param1, param2, order);
}

int32_t CEventMagr::FireFrom(uintptr_t from, uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) {
    State& s = *m_pState;
    // Nobody to call, as most announcements of a registration find: no
    // listener code runs, so there is no call out to mark and no delivery
    // to keep apart from another thread's. A Subscribe on another thread
    // that has not returned yet is ordered after this delivery, as it could
    // have been when both took the lock; one that has returned is seen.
    if (s.listening.load(std::memory_order_acquire) == 0) return 0;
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
            s.Walk(s.levels[level].entries, eventId, param1, param2);
        }
    } else {
        for (int level = 0; level < kLevels; ++level) {
            unsigned ahead = s.occupied >> level;
            if (!ahead) break;
            for (; !(ahead & 1); ahead >>= 1) ++level;
            s.Walk(s.levels[level].entries, eventId, param1, param2);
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
            if (--s.dropDepth == 0) s.dropped.Clear();
        }
    } scope(s);
    if (s.dropDepth == 1) s.dropped.Reserve(s.index.size());
    for (int level = 0; level < kLevels; ++level) {
        State::Entries& list = s.levels[level].entries;
        for (size_t i = 0; i < list.size(); ++i) {
            IEventListener* listener = list[i];
            if (!listener || !s.dropped.Insert(listener)) continue;
            s.Deliver(listener, IAPP_EVENT_UNSUBSCRIBED, 0, 0);
#if defined(APPCORE_TEST_FAULT_EVENT0_TWICE)  // a deliberate fault, for the model's tests only
            s.Deliver(listener, IAPP_EVENT_UNSUBSCRIBED, 0, 0);
#endif
        }
        // The level is emptied only once all its listeners have heard event
        // 0: one that re-subscribes to this level meanwhile stays in place
        // and is dropped with the rest.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]) s.Drop(s.Forget(s.index.find(list[i])));
    }
    return 0;
}

void CEventMagr::AbandonThisThreadsDelivery() {
    if (m_pState && m_pState->lock.HeldByCurrentThread()) m_pState->lock.Abandon();
}

int CEventMagr::UnsubscribeWithin(uintptr_t begin, uintptr_t end) {
    State& s = *m_pState;
    CAutoLock lock(s.lock);
    std::vector<State::Node*> found;
    s.objects.Within(begin, end, found);
    s.tables.Within(begin, end, found);
    // A listener found by both its addresses is taken once.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (State::Node* node : found) s.Drop(s.Forget(s.index.find(node->first)));
    return static_cast<int>(found.size());
}

bool CEventMagr::DeliveringOnThisThread() const {
    return m_pState && m_pState->lock.HeldByCurrentThread();
}

void CEventMagr::DropListenerExceptions() {
    CAutoLock lock(m_pState->lock);
    m_pState->dropExceptions = true;
}

}  // namespace IAPP_interface
