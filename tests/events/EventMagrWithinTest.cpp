// The event manager's look-up of the listeners of a leaving library, on an
// event manager of its own: a listener is found by its object or by its
// table of virtual functions, once, and never after it has left, however
// often listeners came and went before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/EventMagr.h"

namespace test {
namespace {

using IAPP_interface::CEventMagr;
using IAPP_interface::IEventListener;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uintptr_t TableOf(const IEventListener* l) { return *reinterpret_cast<const uintptr_t*>(l); }

struct Counting : IEventListener {
    void OnEvent(uint32_t, uintptr_t, uintptr_t) override { ++calls; }
    int calls = 0;
};

struct Other : IEventListener {
    void OnEvent(uint32_t, uintptr_t, uintptr_t) override { ++calls; }
    int calls = 0;
};

TEST(EventMagrWithinTest, FindsTheLiveListenersByObjectOrTable) {
    std::vector<Counting> counting(10);
    Other other;
    CEventMagr events(nullptr, nullptr);
    for (auto& l : counting) ASSERT_EQ(events.Subscribe(1, &l), 0);
    ASSERT_EQ(events.Subscribe(2, &other), 0);
    // Three leave, and one of them comes back on another level.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(events.Unsubscribe(&counting[i]), 0);
    ASSERT_EQ(events.Subscribe(4, &counting[2]), 0);

    // By object: of the first four, the two subscribed now.
    EXPECT_EQ(events.UnsubscribeWithin(Address(&counting[0]), Address(&counting[4])), 2);
    EXPECT_EQ(events.Unsubscribe(&counting[2]), -1);
    EXPECT_EQ(events.Unsubscribe(&counting[3]), -1);
    // By table: the other six, whose objects lie elsewhere.
    const uintptr_t table = TableOf(&counting[0]);
    EXPECT_EQ(events.UnsubscribeWithin(table, table + 1), 6);
    EXPECT_EQ(events.UnsubscribeWithin(table, table + 1), 0);
    EXPECT_EQ(events.UnsubscribeWithin(Address(counting.data()), Address(counting.data() + counting.size())), 0);

    EXPECT_EQ(events.Fire(7, 0, 0, 1), 0);
    EXPECT_EQ(other.calls, 1);
    for (const auto& l : counting) EXPECT_EQ(l.calls, 0);
    EXPECT_EQ(events.Unsubscribe(&other), 0);

    // With nobody left the indexes start afresh.
    ASSERT_EQ(events.Subscribe(0, &counting[5]), 0);
    EXPECT_EQ(events.UnsubscribeWithin(Address(&other), Address(&other) + 1), 0);
    EXPECT_EQ(events.UnsubscribeWithin(table, table + 1), 1);
    EXPECT_EQ(events.Unsubscribe(&counting[5]), -1);
}

// Enough coming and going that the indexes by address are made afresh from
// the live listeners several times over.
TEST(EventMagrWithinTest, ManyComingAndGoingLeaveTheLookUpExact) {
    const int n = 600;
    std::vector<Counting> counting(n);
    CEventMagr events(nullptr, nullptr);
    const uintptr_t table = TableOf(&counting[0]);
    const uintptr_t begin = Address(counting.data()), end = Address(counting.data() + n);
    std::vector<bool> in(n, false);
    int live = 0;
    for (int round = 0; round < 11; ++round) {
        for (int i = 0; i < n; ++i) {
            if ((i * 7 + round) % 3 == 0) continue;
            if (in[i]) {
                ASSERT_EQ(events.Unsubscribe(&counting[i]), 0);
                --live;
            } else {
                ASSERT_EQ(events.Subscribe((i + round) % 6, &counting[i]), 0);
                ++live;
            }
            in[i] = !in[i];
        }
        // The first quarter by object, on every third round.
        if (round % 3 == 2) {
            int quarter = 0;
            for (int i = 0; i < n / 4; ++i) quarter += in[i];
            ASSERT_EQ(events.UnsubscribeWithin(begin, Address(&counting[n / 4])), quarter) << "round " << round;
            for (int i = 0; i < n / 4; ++i) in[i] = false;
            live -= quarter;
        }
    }
    ASSERT_GT(live, 0);
    EXPECT_EQ(events.UnsubscribeWithin(table, table + 1), live);
    EXPECT_EQ(events.UnsubscribeWithin(begin, end), 0);
    EXPECT_EQ(events.Fire(7, 0, 0, 1), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(counting[i].calls, 0) << i;
}

// A library that leaves while every listener hears event 0 (a listener of
// event 0 unloads it): those the drop has passed are gone already, the rest
// are taken and never hear event 0.
struct Sweeping : IEventListener {
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        *heard += name;
        if (id == 0 && sweep) swept = events->UnsubscribeWithin(begin, end);
    }
    char name = '?';
    std::string* heard = nullptr;
    CEventMagr* events = nullptr;
    bool sweep = false;
    uintptr_t begin = 0, end = 0;
    int swept = -1;
};

TEST(EventMagrWithinTest, ASweepDuringTheDropTakesOnlyThoseNotYetDropped) {
    std::string heard;
    std::vector<Sweeping> listeners(6);
    CEventMagr events(nullptr, nullptr);
    for (int i = 0; i < 6; ++i) {
        listeners[i].name = static_cast<char>('A' + i);
        listeners[i].heard = &heard;
        listeners[i].events = &events;
        ASSERT_EQ(events.Subscribe(i, &listeners[i]), 0);
    }
    Sweeping& c = listeners[2];
    c.sweep = true;
    c.begin = Address(listeners.data());
    c.end = Address(listeners.data() + listeners.size());
    EXPECT_EQ(events.UnsubscribeAll(), 0);
    EXPECT_EQ(heard, "ABC");
    EXPECT_EQ(c.swept, 4);  // C itself, still on its level, and D, E, F
    for (auto& l : listeners) EXPECT_EQ(events.Unsubscribe(&l), -1);
}

}  // namespace
}  // namespace test
