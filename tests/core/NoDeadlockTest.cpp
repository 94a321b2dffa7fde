// Foreign code calling back into the core while other threads do too: each
// road finishes, waits end, and a wait that could only deadlock is refused at
// once. Each test runs under a watchdog, so a deadlock fails it with a
// message rather than hanging it.
#include "host/MessageLoop.h"
#include "support/PluginFixture.h"
#include "support/Watchdog.h"

namespace test {
namespace {

using namespace std::chrono_literals;

class FnListener : public IEventListener {
public:
    explicit FnListener(std::function<void(uint32_t id)> fn) : m_Fn(std::move(fn)) {}
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override { m_Fn(id); }

private:
    std::function<void(uint32_t)> m_Fn;
};

class NoDeadlockTest : public PluginMagrTest {
protected:
    Watchdog watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 60s};
};

// Thread A delivers an event whose listener asks for names; thread B starts a
// plug-in on demand whose Dll_Startup registers, which B must announce
// through the event manager that A holds.
TEST_F(NoDeadlockTest, ListenerAsksForNamesWhileAnotherThreadStartsAPlugin) {
    Catalogue("tp_registers");
    Signal bStarting, aDelivering;
    probe.onCalled = [&](const std::string& plugin, const std::string& what) {
        if (plugin != "tp_registers" || what != "startup") return;
        bStarting.Raise();
        aDelivering.Wait();
    };
    int32_t absent = -2, catalogued = -2;
    FnListener asker([&](uint32_t id) {
        if (id != 70) return;
        ASSERT_TRUE(bStarting.Wait());
        void* out = nullptr;
        absent = core()->QueryInterface(IAPP_TEXT("nobody_provides_this"), &out);
        // Its start needs this delivery to end: refused, not waited for.
        catalogued = core()->QueryInterface(IAPP_TEXT("tp_registers"), &out);
        // Now B goes on to announce its registration and waits for this
        // delivery, while it asks once more.
        aDelivering.Raise();
        std::this_thread::sleep_for(50ms);
        if (core()->QueryInterface(IAPP_TEXT("nobody_provides_this"), &out) != -1) absent = 0;
    });
    ASSERT_EQ(events()->Subscribe(0, &asker), 0);

    void* got = nullptr;
    std::thread b([&] { got = Query("tp_registers"); });
    std::thread a([&] { core()->FireEvent(70, 0, 0, 1); });
    a.join();
    b.join();
    EXPECT_EQ(absent, -1);
    EXPECT_EQ(catalogued, -1);
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(got, probe.PublishedBy("tp_registers"));
    events()->Unsubscribe(&asker);
    module.Destroy();
    EXPECT_EQ(Journal(), (Lines{"tp_registers:startup", "tp_registers:shutdown", "tp_registers:unloaded"}));
}

// As the guide advises, the plug-in's workers are started and joined by its
// entry points; here each asks for a name nobody provides.
TEST_F(NoDeadlockTest, EntryPointsJoinWorkersThatAskForAnAbsentName) {
    Catalogue("tp_worker");
    EXPECT_NE(Query("tp_worker"), nullptr);
    module.Destroy();
    EXPECT_EQ(Journal(), (Lines{"tp_worker:startup", "tp_worker:startup-worker=-1", "tp_worker:shutdown",
                                "tp_worker:shutdown-worker=-1", "tp_worker:unloaded"}));
}

// Posted-event callbacks are plain functions; the test's state for them.
struct DrainRoad {
    Signal draining, bDelivering;
    std::atomic<int> fired100{0}, fired300{0};
};
DrainRoad* g_pRoad = nullptr;

// Thread B delivers an event whose listener posts while the loading thread
// drains: the drain's next event waits for B's delivery, so B's post must not
// wait for the drain.
TEST_F(NoDeadlockTest, ListenerPostsWhileTheLoadingThreadDrains) {
    DrainRoad road;
    g_pRoad = &road;
    int32_t posted = -2;
    FnListener listener([&](uint32_t id) {
        if (id == 100) ++road.fired100;
        if (id == 300) {
            EXPECT_EQ(road.fired100.load(), 1) << "each thread's posts keep their order";
            ++road.fired300;
        }
        if (id != 200) return;
        road.bDelivering.Raise();
        posted = core()->PostEvent(300, 0, 0, nullptr);
    });
    ASSERT_EQ(events()->Subscribe(0, &listener), 0);
    // Event 99 completes inside the drain, on the loading thread, and holds
    // the drain there until B is inside its delivery; event 100 then waits
    // for B.
    auto holdTheDrain = [](int32_t stage, uint32_t*, uintptr_t*, uintptr_t*) {
        if (stage != 1) return;
        g_pRoad->draining.Raise();
        g_pRoad->bDelivering.Wait();
    };
    ASSERT_EQ(core()->PostEvent(99, 0, 0, holdTheDrain), 0);
    ASSERT_EQ(core()->PostEvent(100, 0, 0, nullptr), 0);
    std::thread b([&] {
        if (road.draining.Wait()) core()->FireEvent(200, 0, 0, 1);
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (road.fired300 == 0 && std::chrono::steady_clock::now() < deadline) appcore::host::PumpFor(20);
    b.join();
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(road.fired100.load(), 1);
    EXPECT_EQ(road.fired300.load(), 1) << "the post made during the drain is fired after it";
    events()->Unsubscribe(&listener);
    g_pRoad = nullptr;
}

struct DrainAsk {
    Signal bStarting, asked;
    std::atomic<int32_t> result{-2};
    IAppCore* core = nullptr;
};
DrainAsk* g_pAsk = nullptr;

// The window's thread inside a drain holds up every posted event, so it does
// not wait for another thread's start either.
TEST_F(NoDeadlockTest, DrainDoesNotWaitForAnotherThreadsStart) {
    Catalogue("tp_registers");
    DrainAsk ask;
    ask.core = core();
    g_pAsk = &ask;
    probe.onCalled = [&](const std::string& plugin, const std::string& what) {
        if (plugin != "tp_registers" || what != "startup") return;
        ask.bStarting.Raise();
        ask.asked.Wait();
    };
    auto askInTheDrain = [](int32_t stage, uint32_t*, uintptr_t*, uintptr_t*) {
        if (stage != 1 || !g_pAsk->bStarting.Wait()) return;
        void* out = nullptr;
        g_pAsk->result = g_pAsk->core->QueryInterface(IAPP_TEXT("tp_registers"), &out);
        g_pAsk->asked.Raise();
    };
    void* got = nullptr;
    std::thread b([&] { got = Query("tp_registers"); });
    ASSERT_EQ(core()->PostEvent(80, 0, 0, askInTheDrain), 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ask.asked.Raised() && std::chrono::steady_clock::now() < deadline) appcore::host::PumpFor(20);
    b.join();
    g_pAsk = nullptr;
    EXPECT_EQ(ask.result.load(), -1);
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(Journal(), Lines{"tp_registers:startup"}) << "started once, by B";
}

// Two plug-ins that each need the other while they start, started at once on
// two threads: one thread waits for the other's start, the other's wait would
// close the cycle and is refused.
TEST_F(NoDeadlockTest, StartsWaitingOnEachOtherAreRefusedInsteadOfDeadlocking) {
    probe.Set("tp_cycle_a", "needs", W("tp_cycle_b"));
    probe.Set("tp_cycle_b", "needs", W("tp_cycle_a"));
    Catalogue("tp_cycle_a");
    Catalogue("tp_cycle_b");
    std::atomic<int> starting{0};
    probe.onCalled = [&](const std::string&, const std::string& what) {
        if (what != "startup") return;
        ++starting;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (starting < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    void* got[2] = {nullptr, nullptr};
    std::thread a([&] { got[0] = Query("tp_cycle_a"); });
    std::thread b([&] { got[1] = Query("tp_cycle_b"); });
    a.join();
    b.join();
    EXPECT_NE(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    Lines journal = Journal();
    std::sort(journal.begin(), journal.end());
    const Lines aWaited{"tp_cycle_a:needs=0", "tp_cycle_a:startup", "tp_cycle_b:needs=-1", "tp_cycle_b:startup"};
    const Lines bWaited{"tp_cycle_a:needs=-1", "tp_cycle_a:startup", "tp_cycle_b:needs=0", "tp_cycle_b:startup"};
    EXPECT_TRUE(journal == aWaited || journal == bWaited) << ::testing::PrintToString(journal);
}

}  // namespace
}  // namespace test
