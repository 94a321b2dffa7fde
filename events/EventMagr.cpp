#include "events/EventMagr.h"

#include <stddef.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "core/AddressIndex.h"
#include "core/ForeignCalls.h"
#include "core/Lock.h"
#include "core/OpenTable.h"
#include "platform/Memory.h"

namespace IAPP_interface {

namespace {

// Listeners by address in one array: a node of its own for each (an
// unordered_map's) cost the core's destroy more than the rest of it at
// 100,000, and a look-up here is one probe of the array most of the time.
// From the platform's table memory, on huge pages where it has them: at
// 100,000 listeners the array is 8 MB and each look-up lands at random in
// it, which with 4 KB pages is a walk of the page tables too.
template <class Value>
using ListenerTable = CPointerMap<IEventListener, Value, platform::TableAllocator>;

struct Nothing {};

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
// Those two are not kept up as listeners leave: what they find is checked
// against the index, and they are made afresh from it once they hold more
// than twice as many entries as there are listeners, and emptied with the
// last listener, so that leaving costs one erase from the index. The core's
// destroy drops a level whole: the places of its listeners stay in the
// index, told apart by the level's count of such drops, until the destroy
// is over, so that it looks up no listener as long as no listener of event
// 0 subscribes anyone.
struct CEventMagr::State {
    typedef std::vector<IEventListener*> Entries;
    struct Level {
        Entries entries;
        size_t live = 0;
        uint32_t drops = 0;  // times the level was dropped whole
    };
    struct Place {
        int level;
        uint32_t drops;  // the level's count when the listener joined it
        size_t slot;
        // The table of virtual functions as it was at the subscription: a
        // listener that unsubscribes from its destructor may have another
        // by then.
        uintptr_t table;
    };
    typedef CAddressIndex<IEventListener*> ByAddress;
    Level levels[kLevels];
    ListenerTable<Place> index;  // the live entries, and dropped ones
    size_t subscribed = 0;         // the live entries
    // The same, written under the lock as it changes: a delivery to nobody
    // reads it and is over without the lock.
    std::atomic<size_t> listening{0};
    ByAddress objects, tables;
    size_t addressed = 0;  // the entries in each, live or not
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
    // the others, so that each hears event 0 once. They are logged in
    // order, and put in a set only once a listener could come round again:
    // one is subscribed or moved during the destroy, or a destroy starts
    // inside it.
    std::vector<IEventListener*> served;
    ListenerTable<Nothing> dropped;
    bool checkServed = false;
    int dropDepth = 0;
    CForeignCalls* const foreign;
    bool dropExceptions = false;
    // The thread that is ending the process, once its teardown has begun
    // (CloseForExit): from then on only its deliveries run.
    std::atomic<platform::ThreadId> exitThread{0};
    // That teardown could not have the lock: the exiting thread takes it no
    // more, while the thread that holds it goes on.
    std::atomic<bool> givenUp{false};

    State(IAppCore* o, CForeignCalls* calls) : owner(o), foreign(calls) {}

    // False where this thread must not wait for the lock: it is ending the
    // process, and its teardown gave the lock up to another thread.
    bool MayEnter() const {
        return !givenUp.load(std::memory_order_acquire) ||
               exitThread.load(std::memory_order_relaxed) != platform::CurrentThreadId() ||
               lock.HeldByCurrentThread();
    }

    // False for a delivery that must not run: another thread is ending the
    // process, or this one is and has given the lock up.
    bool MayDeliver() const {
        const platform::ThreadId exiting = exitThread.load(std::memory_order_acquire);
        return exiting == 0 ||
               (exiting == platform::CurrentThreadId() && !givenUp.load(std::memory_order_acquire));
    }

    // A listener's place, or null when it is not subscribed: the index may
    // still hold the place it had on a level dropped whole.
    Place* Find(IEventListener* listener) {
        Place* at = index.Find(listener);
        return at && at->drops == levels[at->level].drops ? at : nullptr;
    }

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
            known->drops = l.drops;
            known->slot = l.entries.size();
        } else {
            const uintptr_t object = reinterpret_cast<uintptr_t>(listener);
            const uintptr_t table = *reinterpret_cast<const uintptr_t*>(listener);
            if (addressed >= 2 * subscribed + 64) Readdress();
            objects.Reserve(object);
            tables.Reserve(table);
            const Place place{level, l.drops, l.entries.size(), table};
            const std::pair<Place*, bool> in = index.Insert(listener, place);
            if (!in.second) *in.first = place;  // over its place on a level dropped whole
            objects.Add(object, listener);
            tables.Add(table, listener);
            ++addressed;
            listening.store(++subscribed, std::memory_order_release);
        }
        l.entries.push_back(listener);
        ++l.live;
        occupied |= 1u << level;
    }

    // The indexes by address made afresh from the live listeners. May
    // throw std::bad_alloc, the old ones kept: they stay right, only large.
    void Readdress() {
        ByAddress o, t;
        index.ForEach([&](IEventListener* listener, const Place& at) {
            if (at.drops != levels[at.level].drops) return;
            const uintptr_t object = reinterpret_cast<uintptr_t>(listener);
            o.Reserve(object);
            o.Add(object, listener);
            t.Reserve(at.table);
            t.Add(at.table, listener);
        });
        objects.Swap(o);
        tables.Swap(t);
        addressed = subscribed;
    }

    // Takes a live listener, at its place, out of the index; that place,
    // which the caller then drops.
    Place Forget(IEventListener* listener, const Place& place) {
        const Place at = place;
        index.Erase(listener);
        listening.store(--subscribed, std::memory_order_release);
        if (subscribed == 0) ForgetAll();
        return at;
    }

    // Once nobody listens: the indexes by address are emptied, and the index
    // too while it still holds places of levels dropped whole. Their arrays
    // keep their room, as a hash map keeps its buckets, for the listeners of
    // the next round (the index's while it is an eighth full or more); an
    // index already empty is left as it is, so that the levels the destroy
    // drops after the last listener went do not let its room go. The core's
    // own end lets them go.
    void ForgetAll() {
        if (index.Size() != 0) index.Empty();
        objects.Empty();
        tables.Empty();
        addressed = 0;
    }

    // Every live entry of the level dropped at once, in the destroy, their
    // places left behind in the index. The array is emptied, unless a walk
    // that the destroy started from inside may still be reading it: then its
    // entries are marked dead.
    void DropLevel(int level) {
        Level& l = levels[level];
        if (walkDepth == 1) {
            l.entries.clear();
            occupied &= ~(1u << level);
        } else {
            for (IEventListener*& entry : l.entries) entry = nullptr;
            untidy |= 1u << level;
        }
        subscribed -= l.live;
        listening.store(subscribed, std::memory_order_release);
        l.live = 0;
        ++l.drops;
        if (subscribed == 0) ForgetAll();
    }

    // True the first time the UnsubscribeAll under way meets the listener.
    // Allocates nothing until CheckServed has run.
    bool Serve(IEventListener* listener) {
        if (!checkServed) {
            served.push_back(listener);  // within what was reserved
            return true;
        }
        return dropped.Insert(listener, Nothing()).second;
    }

    // Before the UnsubscribeAll under way could meet a listener twice. May
    // throw std::bad_alloc, nothing changed that anyone sees.
    void CheckServed() {
        if (dropDepth == 0 || checkServed) return;
        ListenerTable<Nothing> set;
        set.Reserve(served.size() + subscribed);
        for (IEventListener* listener : served) set.Insert(listener, Nothing());
        dropped.Swap(set);
        checkServed = true;
    }

    // At the end of the outermost UnsubscribeAll.
    void DropOver() {
        served.clear();
        dropped.Clear();
        checkServed = false;
        if (index.Size() == subscribed) return;
        // Some joined a level the destroy had passed and are still here:
        // the dropped places go, or stay if there is no room to part them.
        try {
            ListenerTable<Place> live;
            live.Reserve(subscribed);
            index.ForEach([&](IEventListener* listener, const Place& at) {
                if (at.drops == levels[at.level].drops) live.Insert(listener, at);
            });
            index.Swap(live);
        } catch (const std::bad_alloc&) {
        }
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
                Find(listener)->slot = to;
                e[to++] = listener;
            }
            e.resize(to);
        }
        untidy &= ~(1u << level);
        // A level that all left keeps its array's room, as the index does.
        if (e.empty()) occupied &= ~(1u << level);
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
    if (!s.MayEnter()) return -1;
    CAutoLock lock(s.lock);
    State::Place* at = s.Find(listener);
    if (!at) {
        s.CheckServed();
        s.Append(level, listener, nullptr);
        return 0;
    }
    if (at->level == level) return 0;
    s.CheckServed();
    // Joins its new level before it leaves the old one: the append is the
    // step that may throw.
    const State::Place from = *at;
    s.Append(level, listener, at);
    s.Drop(from);
    return 0;
}

int32_t CEventMagr::Unsubscribe(IEventListener* listener) {
    if (!listener) return -1;
    State& s = *m_pState;
    if (!s.MayEnter()) return -1;
    CAutoLock lock(s.lock);
    State::Place* at = s.Find(listener);
    if (!at) return -1;
    s.Drop(s.Forget(listener, *at));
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
    // While the process ends, no other thread's delivery starts: looked at
    // again once the lock is held, for one that waited for it meanwhile.
    if (!s.MayDeliver()) return -1;
    // Ends after the lock is released: the thread's outermost delivery is
    // over only then.
    CForeignCalls::Frame frame(s.foreign, from, true);
    CAutoLock lock(s.lock);
    if (!s.MayDeliver()) return -1;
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
    // A delivery of event 0: while the process ends, the exiting thread's
    // own only, as for Fire.
    if (!s.MayDeliver()) return 0;
    CForeignCalls::Frame frame(s.foreign, 0, true);
    CAutoLock lock(s.lock);
    if (!s.MayDeliver()) return 0;
    State::WalkGuard walk(s);
    struct DropScope {
        State& s;
        explicit DropScope(State& state) : s(state) { ++s.dropDepth; }
        ~DropScope() {
            if (--s.dropDepth == 0) s.DropOver();
        }
    } scope(s);
    if (s.dropDepth == 1)
        s.served.reserve(s.subscribed);
    else
        s.CheckServed();
    for (int level = 0; level < kLevels; ++level) {
        State::Entries& list = s.levels[level].entries;
        for (size_t i = 0; i < list.size(); ++i) {
            IEventListener* listener = list[i];
            if (!listener || !s.Serve(listener)) continue;
            s.Deliver(listener, IAPP_EVENT_UNSUBSCRIBED, 0, 0);
#if defined(APPCORE_TEST_FAULT_EVENT0_TWICE)  // a deliberate fault, for the model's tests only
            s.Deliver(listener, IAPP_EVENT_UNSUBSCRIBED, 0, 0);
#endif
        }
        // The level is emptied only once all its listeners have heard event
        // 0: one that re-subscribes to this level meanwhile stays in place
        // and is dropped with the rest.
        s.DropLevel(level);
    }
    return 0;
}

void CEventMagr::AbandonThisThreadsDelivery() {
    if (!m_pState || !m_pState->lock.HeldByCurrentThread()) return;
    // Every walk under way is this thread's, and none of them comes back.
    m_pState->walkDepth = 0;
    m_pState->lock.Abandon();
}

bool CEventMagr::CloseForExit(uint32_t withinMs) {
    State& s = *m_pState;
    s.exitThread.store(platform::CurrentThreadId(), std::memory_order_release);
    if (!s.lock.LockWithin(withinMs)) {
        s.givenUp.store(true, std::memory_order_release);
        return false;
    }
    s.dropExceptions = true;
    s.lock.Unlock();
    return true;
}

int CEventMagr::UnsubscribeWithin(uintptr_t begin, uintptr_t end) {
    State& s = *m_pState;
    if (!s.MayEnter()) return 0;
    CAutoLock lock(s.lock);
    std::vector<IEventListener*> found;
    s.objects.Within(begin, end, found);
    s.tables.Within(begin, end, found);
    // A listener found by both its addresses, or by an entry of an earlier
    // subscription, is taken once; one found only by an entry of a listener
    // that left, or by a table that it no longer had when it came back, is
    // not taken.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    int taken = 0;
    for (IEventListener* listener : found) {
        State::Place* at = s.Find(listener);
        if (!at) continue;
        const uintptr_t object = reinterpret_cast<uintptr_t>(listener);
        if ((object < begin || object >= end) && (at->table < begin || at->table >= end)) continue;
        s.Drop(s.Forget(listener, *at));
        ++taken;
    }
    return taken;
}

bool CEventMagr::DeliveringOnThisThread() const {
    return m_pState && m_pState->lock.HeldByCurrentThread();
}

void CEventMagr::DropListenerExceptions() {
    if (!m_pState->MayEnter()) return;
    CAutoLock lock(m_pState->lock);
    m_pState->dropExceptions = true;
}

}  // namespace IAPP_interface
