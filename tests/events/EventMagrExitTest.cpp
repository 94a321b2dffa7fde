// The event manager at the process's end, on an event manager of its own:
// once the exiting thread has closed it, only that thread delivers; a
// delivery on another thread is waited for within the bound and no longer,
// and a manager given up never makes the exiting thread wait again.
#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "events/EventMagr.h"

namespace test {
namespace {

using IAPP_interface::CEventMagr;
using IAPP_interface::IEventListener;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

struct Counting : IEventListener {
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        if (id == 5) throw std::runtime_error("listener");
        ++calls;
    }
    std::atomic<int> calls{0};
};

// On event 8, says it is in, then holds the delivery until let go (or 10 s
// have passed), and tries a nested delivery and a subscription from inside.
struct Holding : IEventListener {
    explicit Holding(CEventMagr& e) : events(e) {}
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        if (id != 8) return;
        std::unique_lock<std::mutex> lock(mutex);
        in = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::milliseconds(holdMs), [this] { return letGo; });
        lock.unlock();
        nested = events.Fire(9, 0, 0, 1);
        subscribed = events.Subscribe(3, &late);
    }
    void AwaitIn() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return in; });
    }
    void LetGo() {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
        changed.notify_all();
    }

    CEventMagr& events;
    int holdMs = 10000;
    Counting late;
    std::mutex mutex;
    std::condition_variable changed;
    bool in = false, letGo = false;
    int32_t nested = 1, subscribed = 1;
};

TEST(EventMagrExitTest, OnceClosedOnlyTheExitingThreadDelivers) {
    CEventMagr events(nullptr, nullptr);
    Counting counting;
    ASSERT_EQ(events.Subscribe(0, &counting), 0);
    ASSERT_TRUE(events.CloseForExit(200));

    int32_t elsewhere = 1, subscribedElsewhere = 1;
    std::thread other([&] {
        elsewhere = events.Fire(7, 0, 0, 1);
        events.UnsubscribeAll();  // event 0 is a delivery too
        subscribedElsewhere = events.Subscribe(1, &counting);  // moves it: not a delivery
    });
    other.join();
    EXPECT_EQ(elsewhere, -1);
    EXPECT_EQ(subscribedElsewhere, 0);
    EXPECT_EQ(counting.calls, 0);

    EXPECT_EQ(events.Fire(7, 0, 0, 1), 0);
    EXPECT_EQ(counting.calls, 1);
    // Nobody could take a listener's exception at the end: it is dropped.
    EXPECT_NO_THROW(events.Fire(5, 0, 0, 1));
    EXPECT_EQ(events.Unsubscribe(&counting), 0);
}

TEST(EventMagrExitTest, ADeliveryThatEndsWithinTheBoundIsWaitedFor) {
    CEventMagr events(nullptr, nullptr);
    Holding holding(events);
    holding.holdMs = 300;
    ASSERT_EQ(events.Subscribe(0, &holding), 0);
    std::thread deliverer([&] { events.Fire(8, 0, 0, 1); });
    holding.AwaitIn();
    EXPECT_TRUE(events.CloseForExit(10000));
    deliverer.join();
    EXPECT_EQ(holding.subscribed, 0);
    holding.LetGo();
    const int before = holding.late.calls;
    EXPECT_EQ(events.Fire(8, 0, 0, 1), 0) << "the exiting thread still delivers";
    EXPECT_EQ(holding.late.calls, before + 2) << "event 8, and the event 9 that its listener fires";
    EXPECT_EQ(holding.nested, 0);
    int32_t elsewhere = 1;
    std::thread([&] { elsewhere = events.Fire(7, 0, 0, 1); }).join();
    EXPECT_EQ(elsewhere, -1);
    // Gone before the manager, whose end would call them.
    EXPECT_EQ(events.Unsubscribe(&holding), 0);
    EXPECT_EQ(events.Unsubscribe(&holding.late), 0);
}

TEST(EventMagrExitTest, ADeliveryThatOutlastsTheBoundIsGivenUpAndNeverWaitedFor) {
    CEventMagr events(nullptr, nullptr);
    Holding holding(events);
    Counting counting;
    ASSERT_EQ(events.Subscribe(0, &holding), 0);
    ASSERT_EQ(events.Subscribe(1, &counting), 0);
    std::thread deliverer([&] { events.Fire(8, 0, 0, 1); });
    holding.AwaitIn();

    const Clock::time_point t0 = Clock::now();
    EXPECT_FALSE(events.CloseForExit(100));
    const long long closing = MsSince(t0);
    EXPECT_GE(closing, 90) << "it waits for the bound";
    // Every call of the exiting thread returns at once without effect while
    // the delivery still holds the lock (it waits up to 10 s to be let go).
    EXPECT_EQ(events.Fire(7, 0, 0, 1), -1);
    EXPECT_EQ(events.Subscribe(2, &counting), -1);
    EXPECT_EQ(events.Unsubscribe(&counting), -1);
    EXPECT_EQ(events.UnsubscribeWithin(0, UINTPTR_MAX), 0);
    EXPECT_EQ(events.UnsubscribeAll(), 0);
    events.DropListenerExceptions();
    EXPECT_LT(MsSince(t0), 5000) << "closing took " << closing << " ms";

    holding.LetGo();
    deliverer.join();
    // The delivery went on: its own subscription worked, its nested fire
    // did not, and its listener on the next level was still called.
    EXPECT_EQ(holding.nested, -1);
    EXPECT_EQ(holding.subscribed, 0);
    EXPECT_EQ(counting.calls, 1);
    EXPECT_EQ(events.Fire(7, 0, 0, 1), -1);
}

}  // namespace
}  // namespace test
