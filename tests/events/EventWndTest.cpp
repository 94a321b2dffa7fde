// The posted-work queue of the event window on a fake platform: a clock that
// moves only when told, a timer that ticks only when the test says, an idle
// event that no other thread can set, and a calling thread that the test
// names. Sleep-free, so the budget and the waits are checked to the
// millisecond.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "events/EventWnd.h"
#include "events/PostedEvent.h"
#include "events/WorkFifo.h"
#include "platform/Text.h"

namespace test {
namespace {

using namespace IAPP_interface;

struct FakeEvent {
    bool signalled = true;
};

struct FakeWindow;
typedef intptr_t (PLATFORM_CALLBACK* FakeProc)(FakeWindow*, uint32_t, uintptr_t, intptr_t);

enum : platform::ThreadId { kWindowThread = 1, kWorker = 2 };

struct FakeWindow {
    void* userData = nullptr;
    bool alive = false;
    FakeProc proc = nullptr;  // the class's when made
    bool closePosted = false;
    platform::ThreadId owner = 0;
};

struct FakeMessage {
    uint32_t message;
    uintptr_t wParam;
};

// What the fake platform knows and records. One per test.
struct FakeWorld {
    // Set up before the window is made.
    bool noIdleEvent = false;
    bool windowFails = false;
    // The thread that calls now: the window belongs to the one that made it.
    platform::ThreadId thread = kWindowThread;

    uint32_t now = 0;
    FakeEvent idle;
    FakeWindow window;
    bool classRegistered = false;
    bool classUnregistered = false;
    FakeProc proc = nullptr;  // the class's
    bool classMarked = false;  // what RetireWindow leaves in the class
    int windowsMade = 0;
    bool timerArmed = false;
    int timerArms = 0;
    int defaultProcCalls = 0;
    // Calls of SetTimer or KillTimer from a thread that is not the window's,
    // which Win32 refuses.
    int foreignTimerCalls = 0;
    std::deque<FakeMessage> posted;  // for the window's thread
    std::vector<std::string> journal;

    // One WM_TIMER through the window procedure, as the message loop would
    // deliver it; false when no timer is armed.
    bool Tick() {
        if (!timerArmed) return false;
        const platform::ThreadId was = thread;
        thread = window.owner;
        window.proc(&window, platform::kMsgTimer, 1000, 0);
        thread = was;
        return true;
    }
    // The window's thread dispatches what was posted to the window; how many
    // messages reached its procedure. A destroyed window's are dropped.
    int DispatchPosted() {
        const platform::ThreadId was = thread;
        thread = window.owner;
        int n = 0;
        while (!posted.empty()) {
            const FakeMessage m = posted.front();
            posted.pop_front();
            if (!window.alive) continue;
            window.proc(&window, m.message, m.wParam, 0);
            ++n;
        }
        thread = was;
        return n;
    }
};

FakeWorld* g_World = nullptr;

struct FakeEnv {
    typedef FakeEvent* Event;
    typedef FakeWindow* Window;

    static Event CreateIdleEvent() { return g_World->noIdleEvent ? nullptr : &g_World->idle; }
    static void CloseEvent(Event) {}
    static void SetEvent(Event e) { e->signalled = true; }
    static void ResetEvent(Event e) { e->signalled = false; }
    // Nobody else can set the event, so a wait that does not find it
    // signalled lasts its whole time.
    static uint32_t Wait(Event e, uint32_t ms) {
        if (!e) return platform::kWaitFailed;
        if (e->signalled) return platform::kWaitSignalled;
        g_World->now += ms;
        return platform::kWaitTimeout;
    }
    static uint32_t TickCount() { return g_World->now; }
    static bool RegisterWindowClass(const WChar* name, FakeProc proc) {
        EXPECT_EQ(platform::WString(name), platform::WString(IAPP_TEXT("QuillEventClassName")));
        if (g_World->classRegistered) return false;
        g_World->classRegistered = true;
        g_World->proc = proc;
        return true;
    }
    static bool UnregisterWindowClass(const WChar*) {
        if (!g_World->classRegistered || g_World->window.alive) return false;
        g_World->classRegistered = false;
        g_World->classUnregistered = true;
        return true;
    }
    static Window CreateHiddenWindow(const WChar*) {
        if (g_World->windowFails) return nullptr;
        g_World->window.alive = true;
        g_World->window.proc = g_World->proc;
        g_World->window.owner = g_World->thread;
        ++g_World->windowsMade;
        return &g_World->window;
    }
    static Window CreateWindowOfRetiredClass(const WChar* name) {
        if (!g_World->classRegistered || g_World->proc != &DefaultWindowProc || !g_World->classMarked)
            return nullptr;
        return CreateHiddenWindow(name);
    }
    static bool DestroyWindow(Window w) {
        if (g_World->thread != w->owner || !w->alive) return false;
        w->alive = false;
        g_World->timerArmed = false;
        g_World->posted.clear();
        return true;
    }
    static bool RetireWindow(Window w) {
        if (!w->alive) return false;
        g_World->classMarked = true;
        w->proc = &DefaultWindowProc;
        g_World->proc = &DefaultWindowProc;
        w->closePosted = true;
        return true;
    }
    static bool SetWindowProc(Window w, FakeProc proc) {
        if (!w->alive) return false;
        w->proc = proc;
        return true;
    }
    static bool IsWindow(Window w) { return w && w->alive; }
    static void SetUserData(Window w, void* p) { w->userData = p; }
    static void* GetUserData(Window w) { return w->userData; }
    static bool PostWindowMessage(Window w, uint32_t msg, uintptr_t wp, intptr_t) {
        if (!w->alive) return false;
        g_World->posted.push_back(FakeMessage{msg, wp});
        return true;
    }
    static uintptr_t SetTimer(Window w, uintptr_t id, uint32_t ms) {
        EXPECT_EQ(w, &g_World->window);
        EXPECT_EQ(id, 1000u);
        EXPECT_EQ(ms, 100u);
        if (g_World->thread != w->owner) {
            ++g_World->foreignTimerCalls;
            return 0;
        }
        g_World->timerArmed = true;
        ++g_World->timerArms;
        return id;
    }
    static bool KillTimer(Window w, uintptr_t) {
        if (g_World->thread != w->owner) {
            ++g_World->foreignTimerCalls;
            return false;
        }
        g_World->timerArmed = false;
        return true;
    }
    static intptr_t PLATFORM_CALLBACK DefaultWindowProc(Window, uint32_t, uintptr_t, intptr_t) {
        ++g_World->defaultProcCalls;
        return 0;
    }
    static platform::ThreadId CurrentThread() { return g_World->thread; }
};

// A core over the fake platform: its event window, its PostEvent and its
// handler are the real ones; FireEvent stands in for the listeners.
class FakeCore : public IAppCore {
public:
    FakeCore() {
        if (m_EventWnd.Create() == 1) m_EventWnd.AddHandler(this, &FakeCore::RunPostedEvent);
    }

    void* RegisterInterface(const WChar*, void*) override { return nullptr; }
    int32_t UnregisterInterface(void*) override { return -1; }
    int32_t QueryInterface(const WChar*, void**) override { return -1; }
    int32_t FireEvent(uint32_t id, uintptr_t p1, uintptr_t, int32_t order) override {
        EXPECT_EQ(order, 1) << "posted events are delivered from level 0 up";
        g_World->journal.push_back("fire " + std::to_string(id) +
                                   (p1 ? " p1=" + std::to_string(p1) : std::string()));
        if (listener) listener(id);
        return fireResult;
    }
    int32_t PostEvent(uint32_t id, uintptr_t p1, uintptr_t p2, PostEventCallback cb) override {
        return PostEventOn(m_EventWnd, id, p1, p2, cb);
    }
    int32_t RunPostedEvent(PostedEvent& record) { return FirePostedEvent(*this, record); }

    size_t Queued() { return m_EventWnd.QueuedCount(); }
    void EndWindow() { m_EventWnd.Destroy(); }

    // What the listeners do with a posted event: take time, throw, post.
    std::function<void(uint32_t)> listener;
    // -1 as a core without an event manager gives it.
    int32_t fireResult = 0;

private:
    CEventWnd<FakeCore, PostedEvent, FakeEnv> m_EventWnd;
};

void Completion(int32_t stage, uint32_t* id, uintptr_t*, uintptr_t*) {
    g_World->journal.push_back("cb" + std::to_string(stage) + " " + std::to_string(*id));
}

class EventWndTest : public ::testing::Test {
protected:
    EventWndTest() { g_World = &world; }
    ~EventWndTest() override { g_World = nullptr; }
    void TearDown() override {
        EXPECT_EQ(world.foreignTimerCalls, 0) << "the timer is set and killed on the window's thread only";
    }

    // The journal since the last call.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(world.journal);
        return out;
    }
    // Ticks until the timer stops; how many events each tick fired.
    std::vector<int> TickAll(int limit = 20) {
        std::vector<int> fired;
        while (limit-- > 0 && world.timerArmed) {
            const size_t before = world.journal.size();
            world.Tick();
            int n = 0;
            for (size_t i = before; i < world.journal.size(); ++i)
                n += world.journal[i].compare(0, 5, "fire ") == 0;
            fired.push_back(n);
        }
        return fired;
    }

    FakeWorld world;
};

typedef std::vector<std::string> Journal;

TEST_F(EventWndTest, PostedWhileIdleFiresOnTheSecondTick) {
    FakeCore core;
    EXPECT_FALSE(world.timerArmed);
    ASSERT_EQ(core.PostEvent(7, 0, 0, &Completion), 0);
    EXPECT_EQ(Take(), Journal{"cb0 7"});
    EXPECT_TRUE(world.timerArmed) << "the post arms the timer";
    EXPECT_EQ(world.now, 0u) << "an idle window takes the post at once";

    ASSERT_TRUE(world.Tick());
    EXPECT_EQ(Take(), Journal{}) << "the first tick only moves the event to the work queue";
    EXPECT_TRUE(world.timerArmed);

    ASSERT_TRUE(world.Tick());
    EXPECT_EQ(Take(), (Journal{"fire 7", "cb1 7"}));
    EXPECT_FALSE(world.timerArmed) << "nothing left, so the timer stops";
    EXPECT_EQ(core.Queued(), 0u);
    EXPECT_TRUE(world.idle.signalled);
}

TEST_F(EventWndTest, EventsPostedInARowFireInOrderEachCompletedAtOnce) {
    FakeCore core;
    for (uint32_t id : {1, 2, 3}) ASSERT_EQ(core.PostEvent(id, 0, 0, &Completion), 0);
    EXPECT_EQ(world.timerArms, 1) << "later posts find the timer armed";
    Take();
    EXPECT_EQ(TickAll(), (std::vector<int>{0, 3}));
    EXPECT_EQ(Take(), (Journal{"fire 1", "cb1 1", "fire 2", "cb1 2", "fire 3", "cb1 3"}));
}

TEST_F(EventWndTest, EventIsCompletedWhateverFireEventReturns) {
    FakeCore core;
    core.fireResult = -1;
    ASSERT_EQ(core.PostEvent(8, 0, 0, &Completion), 0);
    Take();
    TickAll();
    EXPECT_EQ(Take(), (Journal{"fire 8", "cb1 8"}));
    EXPECT_EQ(core.Queued(), 0u);
}

// A pass ends after the first event that ends more than 1000 ms after the
// pass began; the rest waits for later ticks, the timer re-armed for them.
struct BudgetCase {
    const char* name;
    uint32_t listenerMs;
    uint32_t clockStart;
    int events;
    std::vector<int> firedPerTick;
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class EventWndBudgetTest : public EventWndTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(EventWndBudgetTest, PassStopsOnceTheBudgetIsSpent) {
    const BudgetCase& c = GetParam();
    world.now = c.clockStart;
    FakeCore core;
    core.listener = [&](uint32_t) { world.now += c.listenerMs; };
    for (int i = 1; i <= c.events; ++i) ASSERT_EQ(core.PostEvent(i, 0, 0, &Completion), 0);
    Take();
    EXPECT_EQ(TickAll(), c.firedPerTick);
    Journal expected;
    for (int i = 1; i <= c.events; ++i) {
        expected.push_back("fire " + std::to_string(i));
        expected.push_back("cb1 " + std::to_string(i));
    }
    EXPECT_EQ(Take(), expected) << "every event whole, in order, none twice";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventWndBudgetTest,
    ::testing::Values(
        // The fourth 300 ms listener ends 1200 ms into the pass.
        BudgetCase{"Listeners300ms", 300, 0, 6, {0, 4, 2}},
        // Exactly 1000 ms does not stop the pass; 1250 does.
        BudgetCase{"Listeners250ms", 250, 0, 7, {0, 5, 2}},
        // The same across the wrap of the 32-bit tick count.
        BudgetCase{"Listeners300msAcrossTheWrap", 300, 0xFFFFFE00u, 6, {0, 4, 2}},
        // One 5 s listener is run whole and ends its pass.
        BudgetCase{"Listener5s", 5000, 0, 2, {0, 1, 1}}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

// A listener posts during the drain: the post waits its 100 ms for an idle
// window, then joins the work queue and runs in the same pass if the pass
// still has budget.
struct DrainPostCase {
    const char* name;
    uint32_t listenerMsBeforePost;
    bool samePass;
};
void PrintTo(const DrainPostCase& c, std::ostream* os) { *os << c.name; }

class EventWndDrainPostTest : public EventWndTest,
                            public ::testing::WithParamInterface<DrainPostCase> {};

TEST_P(EventWndDrainPostTest, JoinsTheWorkQueueAfterTheWait) {
    const DrainPostCase& c = GetParam();
    FakeCore core;
    int result = 99;
    uint32_t waited = 0;
    core.listener = [&](uint32_t id) {
        if (id != 1) return;
        world.now += c.listenerMsBeforePost;
        const uint32_t before = world.now;
        result = core.PostEvent(2, 0, 0, &Completion);
        waited = world.now - before;
    };
    ASSERT_EQ(core.PostEvent(1, 0, 0, &Completion), 0);
    world.Tick();
    Take();
    ASSERT_TRUE(world.Tick());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(waited, 100u);
    if (c.samePass) {
        EXPECT_EQ(Take(), (Journal{"fire 1", "cb0 2", "cb1 1", "fire 2", "cb1 2"}));
    } else {
        EXPECT_EQ(Take(), (Journal{"fire 1", "cb0 2", "cb1 1"}));
        ASSERT_TRUE(world.timerArmed);
        world.Tick();
        EXPECT_EQ(Take(), (Journal{"fire 2", "cb1 2"}));
    }
    // The post armed the timer; a pass that ran the event leaves it be.
    EXPECT_EQ(TickAll(), c.samePass ? std::vector<int>{0} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, EventWndDrainPostTest,
                         ::testing::Values(DrainPostCase{"AtOnce", 0, true},
                                           // Exactly 1000 ms: budget left.
                                           DrainPostCase{"At900ms", 900, true},
                                           DrainPostCase{"At901ms", 901, false}),
                         [](const ::testing::TestParamInfo<DrainPostCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EventWndTest, NestedTickRearmsAndDrainsNothing) {
    FakeCore core;
    core.listener = [&](uint32_t id) {
        if (id != 1) return;
        core.PostEvent(2, 0, 0, &Completion);  // arms the timer mid-drain
        ASSERT_TRUE(world.timerArmed);
        const int arms = world.timerArms;
        world.journal.push_back("nested");
        ASSERT_TRUE(world.Tick());  // the listener's own message loop
        world.journal.push_back("nested done");
        EXPECT_EQ(world.timerArms, arms + 1) << "the nested tick re-arms the timer";
        EXPECT_TRUE(world.timerArmed);
    };
    ASSERT_EQ(core.PostEvent(1, 0, 0, &Completion), 0);
    world.Tick();
    Take();
    world.Tick();
    EXPECT_EQ(Take(), (Journal{"fire 1", "cb0 2", "nested", "nested done", "cb1 1", "fire 2",
                               "cb1 2"}));
    EXPECT_TRUE(world.idle.signalled);
}

// Only the window's thread may set the timer. A post from another thread
// that finds it stopped asks that thread, with one message until the
// message is handled; the window's thread then arms the timer, and the
// events follow on the second tick as they would from the window's thread.
TEST_F(EventWndTest, PostFromAnotherThreadHasTheWindowsThreadArmTheTimer) {
    FakeCore core;
    world.thread = kWorker;
    ASSERT_EQ(core.PostEvent(1, 0, 0, &Completion), 0);
    EXPECT_FALSE(world.timerArmed);
    ASSERT_EQ(world.posted.size(), 1u) << "a request to the window's thread";
    ASSERT_EQ(core.PostEvent(2, 0, 0, &Completion), 0);
    EXPECT_EQ(world.posted.size(), 1u) << "one request until it is handled";
    EXPECT_EQ(world.DispatchPosted(), 1);
    EXPECT_TRUE(world.timerArmed) << "armed by the window's thread";
    EXPECT_EQ(world.timerArms, 1);
    Take();
    EXPECT_EQ(TickAll(), (std::vector<int>{0, 2}));
    EXPECT_EQ(Take(), (Journal{"fire 1", "cb1 1", "fire 2", "cb1 2"}));

    // The timer stopped again: the next post asks again.
    ASSERT_EQ(core.PostEvent(3, 0, 0, &Completion), 0);
    EXPECT_EQ(world.DispatchPosted(), 1);
    Take();
    EXPECT_EQ(TickAll(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Take(), (Journal{"fire 3", "cb1 3"}));

    // While the timer runs nobody is asked; the window's own thread arms
    // the timer itself.
    world.thread = kWindowThread;
    ASSERT_EQ(core.PostEvent(4, 0, 0, &Completion), 0);
    EXPECT_TRUE(world.timerArmed);
    world.thread = kWorker;
    ASSERT_EQ(core.PostEvent(5, 0, 0, &Completion), 0);
    EXPECT_TRUE(world.posted.empty());
    world.thread = kWindowThread;
    Take();
    EXPECT_EQ(TickAll(), (std::vector<int>{0, 2}));
    EXPECT_EQ(Take(), (Journal{"fire 4", "cb1 4", "fire 5", "cb1 5"}));
}

// A listener's nested message loop handles a request that another thread's
// post made during the drain: the timer is armed, the nested tick drains
// nothing, and the event follows the outer pass on a later tick.
TEST_F(EventWndTest, NestedLoopHandlesAnotherThreadsRequestToArm) {
    FakeCore core;
    core.listener = [&](uint32_t id) {
        if (id != 1) return;
        world.thread = kWorker;
        EXPECT_EQ(core.PostEvent(2, 0, 0, &Completion), 0);  // waits out the drain, then pending
        world.thread = kWindowThread;
        EXPECT_FALSE(world.timerArmed);
        world.journal.push_back("nested");
        EXPECT_EQ(world.DispatchPosted(), 1);
        EXPECT_TRUE(world.timerArmed);
        ASSERT_TRUE(world.Tick());
        world.journal.push_back("nested done");
    };
    ASSERT_EQ(core.PostEvent(1, 0, 0, &Completion), 0);
    world.Tick();
    Take();
    world.Tick();
    EXPECT_EQ(Take(), (Journal{"fire 1", "cb0 2", "nested", "nested done", "cb1 1"}));
    ASSERT_TRUE(world.timerArmed);
    world.Tick();
    EXPECT_EQ(Take(), (Journal{"fire 2", "cb1 2"}));
    EXPECT_TRUE(world.idle.signalled);
}

// The window ends while another thread's request to arm is still queued:
// ended on its own thread, the window and the request are gone; ended on
// another thread, the retired window hands the request to the default
// procedure and no timer is armed. The next window works either way.
TEST_F(EventWndTest, EndedWithARequestToArmStillQueued) {
    for (const platform::ThreadId endedOn : {kWindowThread, kWorker}) {
        SCOPED_TRACE(endedOn == kWindowThread ? "ended on its own thread" : "ended on another thread");
        world = FakeWorld{};
        {
            FakeCore core;
            world.thread = kWorker;
            ASSERT_EQ(core.PostEvent(1, 0, 0, &Completion), 0);
            ASSERT_EQ(world.posted.size(), 1u);
            world.thread = endedOn;
        }
        world.thread = kWindowThread;
        const int defaultCalls = world.defaultProcCalls;
        EXPECT_EQ(world.DispatchPosted(), endedOn == kWindowThread ? 0 : 1);
        EXPECT_EQ(world.defaultProcCalls, defaultCalls + (endedOn == kWindowThread ? 0 : 1));
        EXPECT_EQ(world.timerArms, 0);
        EXPECT_FALSE(world.timerArmed);
        EXPECT_EQ(world.window.alive, endedOn != kWindowThread);

        world.window = FakeWindow{};  // closed by its thread
        FakeCore core;
        world.thread = kWorker;
        ASSERT_EQ(core.PostEvent(2, 0, 0, &Completion), 0);
        EXPECT_EQ(world.DispatchPosted(), 1);
        world.thread = kWindowThread;
        Take();
        EXPECT_EQ(TickAll(), (std::vector<int>{0, 1}));
        EXPECT_EQ(Take(), (Journal{"fire 2", "cb1 2"})) << "1 was dropped with the first window";
    }
}

TEST_F(EventWndTest, ThrowingListenerLeavesTheRestForTheNextPost) {
    FakeCore core;
    core.listener = [](uint32_t id) {
        if (id == 1) throw std::runtime_error("listener failed");
    };
    for (uint32_t id : {1, 2}) ASSERT_EQ(core.PostEvent(id, 0, 0, &Completion), 0);
    world.Tick();
    Take();
    world.Tick();
    EXPECT_EQ(Take(), Journal{"fire 1"}) << "no stage 1 for the event whose delivery threw";
    EXPECT_FALSE(world.timerArmed) << "the timer is not re-armed after an exception";
    EXPECT_TRUE(world.idle.signalled);
    EXPECT_EQ(core.Queued(), 1u);

    const uint32_t before = world.now;
    ASSERT_EQ(core.PostEvent(3, 0, 0, &Completion), 0);
    EXPECT_EQ(world.now, before) << "the window is idle again: no wait";
    EXPECT_TRUE(world.timerArmed);
    Take();
    EXPECT_EQ(TickAll(), (std::vector<int>{1, 1})) << "2 was in the work queue, 3 pending";
    EXPECT_EQ(Take(), (Journal{"fire 2", "cb1 2", "fire 3", "cb1 3"}));
}

TEST_F(EventWndTest, MissingIdleEventRefusesThePost) {
    world.noIdleEvent = true;
    FakeCore core;
    EXPECT_EQ(core.PostEvent(5, 0, 0, &Completion), -1);
    EXPECT_EQ(Take(), (Journal{"cb0 5", "cb1 5"}));
    EXPECT_EQ(core.PostEvent(6, 0, 0, nullptr), -1);
    EXPECT_EQ(world.timerArms, 0);
    EXPECT_EQ(core.Queued(), 0u);
}

// A stage-0 callback may rewrite what is queued; stage 1 sees the rewrite.
void Rewrite(int32_t stage, uint32_t* id, uintptr_t* p1, uintptr_t*) {
    g_World->journal.push_back("cb" + std::to_string(stage) + " " + std::to_string(*id));
    if (stage == 0) {
        *id = 99;
        *p1 = 5;
    }
}

TEST_F(EventWndTest, RefusedPostShowsTheStageZeroRewriteAtStageOne) {
    world.noIdleEvent = true;
    FakeCore core;
    EXPECT_EQ(core.PostEvent(5, 0, 0, &Rewrite), -1);
    EXPECT_EQ(Take(), (Journal{"cb0 5", "cb1 99"}));
}

// A class of the name that somebody else registered, with the procedure it
// has, or none.
struct NoWindowCase {
    const char* name;
    FakeProc hostProc;
    bool windowFails;
};
void PrintTo(const NoWindowCase& c, std::ostream* os) { *os << c.name; }

class EventWndNoWindowTest : public EventWndTest, public ::testing::WithParamInterface<NoWindowCase> {};

// Posts are accepted and never run; no timer is armed without a window, and
// only a class that the window registered itself is unregistered. Somebody
// else's class is not taken over, even with the default procedure that a
// retired class has: only the mark of a retirement says whose it is.
TEST_P(EventWndNoWindowTest, PostIsAcceptedAndNeverRun) {
    const NoWindowCase& c = GetParam();
    world.windowFails = c.windowFails;
    if (c.hostProc) {
        world.classRegistered = true;
        world.proc = c.hostProc;
    }
    {
        FakeCore core;
        EXPECT_EQ(core.PostEvent(5, 0, 0, &Completion), 0);
        EXPECT_EQ(core.Queued(), 1u);
        EXPECT_EQ(world.timerArms, 0);
        if (c.hostProc) {
            EXPECT_EQ(world.windowsMade, 0) << "no window of somebody else's class";
        }
    }
    EXPECT_EQ(Take(), Journal{"cb0 5"}) << "neither fired nor completed, not even at the end";
    EXPECT_EQ(world.classUnregistered, !c.hostProc);
    if (c.hostProc) {
        EXPECT_TRUE(world.classRegistered);
        EXPECT_EQ(world.proc, c.hostProc) << "the class stays as its owner made it";
        EXPECT_FALSE(world.classMarked);
    }
}

intptr_t PLATFORM_CALLBACK HostProc(FakeWindow*, uint32_t, uintptr_t, intptr_t) { return 0; }

INSTANTIATE_TEST_SUITE_P(Cases, EventWndNoWindowTest,
                         ::testing::Values(NoWindowCase{"ClassTakenWithItsOwnProcedure", &HostProc, false},
                                           NoWindowCase{"ClassTakenWithTheDefaultProcedure",
                                                        &FakeEnv::DefaultWindowProc, false},
                                           NoWindowCase{"WindowFails", nullptr, true}),
                         [](const ::testing::TestParamInfo<NoWindowCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EventWndTest, EndOfTheWindowDropsTheQueuesAndStopsTheTicks) {
    {
        FakeCore core;
        for (uint32_t id : {1, 2}) core.PostEvent(id, 0, 0, &Completion);
        world.Tick();  // 1 and 2 to the work queue
        core.PostEvent(3, 0, 0, &Completion);  // pending
        EXPECT_EQ(core.Queued(), 3u);
        ASSERT_NE(world.window.userData, nullptr);
        Take();
    }
    EXPECT_EQ(Take(), Journal{}) << "records still queued are neither fired nor reported";
    EXPECT_FALSE(world.timerArmed);
    EXPECT_EQ(world.window.userData, nullptr);
    EXPECT_FALSE(world.window.alive);
    EXPECT_TRUE(world.classUnregistered) << "a later load can register the class again";
    // A tick that was already on its way finds no object behind the window.
    world.proc(&world.window, platform::kMsgTimer, 1000, 0);
    EXPECT_EQ(Take(), Journal{});
}

// A pass takes several events at a time: those it holds still count as
// queued, and once a listener ends the window they are dropped with the
// rest, not run.
TEST_F(EventWndTest, EndOfTheWindowFromAListenerDropsWhatThePassStillHolds) {
    FakeCore core;
    size_t queuedDuringFirst = 0;
    core.listener = [&](uint32_t id) {
        if (id != 1) return;
        queuedDuringFirst = core.Queued();
        core.EndWindow();
        EXPECT_EQ(core.Queued(), 0u);
    };
    for (uint32_t id : {1, 2, 3}) ASSERT_EQ(core.PostEvent(id, 0, 0, &Completion), 0);
    world.Tick();
    Take();
    world.Tick();
    EXPECT_EQ(queuedDuringFirst, 2u);
    EXPECT_EQ(Take(), (Journal{"fire 1", "cb1 1"})) << "2 and 3 are neither fired nor reported";
    EXPECT_EQ(core.Queued(), 0u);
    EXPECT_FALSE(world.timerArmed);
    EXPECT_EQ(core.PostEvent(4, 0, 0, &Completion), -1);
}

// The module is unloaded on a thread that does not own the window: the
// window is handed to the platform and closed by its own thread later, and
// the next window takes over the class that is left.
TEST_F(EventWndTest, EndedOnAnotherThreadTheWindowIsRetiredAndItsClassTakenOver) {
    {
        FakeCore core;
        core.PostEvent(1, 0, 0, &Completion);
        world.Tick();
        world.thread = kWorker;
        Take();
    }
    world.thread = kWindowThread;
    EXPECT_EQ(Take(), Journal{});
    EXPECT_TRUE(world.timerArmed) << "only its own thread can kill the timer";
    const int defaultCalls = world.defaultProcCalls;
    ASSERT_TRUE(world.Tick());
    EXPECT_EQ(world.defaultProcCalls, defaultCalls + 1) << "a tick reaches the default procedure alone";
    EXPECT_EQ(world.window.userData, nullptr);
    EXPECT_TRUE(world.window.alive) << "only its own thread can destroy it";
    EXPECT_TRUE(world.window.closePosted) << "which it does at its next dispatch";
    EXPECT_EQ(world.window.proc, &FakeEnv::DefaultWindowProc);
    EXPECT_EQ(world.proc, &FakeEnv::DefaultWindowProc) << "windows made later start there too";
    EXPECT_TRUE(world.classMarked);
    EXPECT_FALSE(world.classUnregistered);

    world.window = FakeWindow{};  // its thread closed it, timer and all
    world.timerArmed = false;
    {
        FakeCore core;
        EXPECT_TRUE(world.window.alive);
        EXPECT_NE(world.window.proc, &FakeEnv::DefaultWindowProc) << "a procedure of its own";
        ASSERT_EQ(core.PostEvent(2, 0, 0, &Completion), 0);
        EXPECT_EQ(TickAll(), (std::vector<int>{0, 1}));
        EXPECT_EQ(Take(), (Journal{"cb0 2", "fire 2", "cb1 2"}));
    }
    EXPECT_FALSE(world.window.alive);
    EXPECT_TRUE(world.classUnregistered) << "the retired class ends with the window that took it over";
}

TEST_F(EventWndTest, OnlyItsOwnTickDrainsAndEveryMessageGoesToTheDefault) {
    FakeCore core;
    core.PostEvent(1, 0, 0, &Completion);
    world.Tick();
    Take();
    world.proc(&world.window, platform::kMsgTimer, 999, 0);
    world.proc(&world.window, 0x0400, 1000, 0);
    EXPECT_EQ(Take(), Journal{});
    EXPECT_EQ(core.Queued(), 1u);
    world.Tick();
    EXPECT_EQ(Take(), (Journal{"fire 1", "cb1 1"}));
    EXPECT_EQ(world.defaultProcCalls, 4) << "the ticks as well as the others";
}

// The queues under the window: arrival order must survive runs taken
// across the blocks' bounds and partly put back (also behind posts made
// while the run was out), drained blocks let go and reused, and one queue
// appended to another.
TEST(WorkFifoTest, ArrivalOrderSurvivesTakesPutBacksAndAppends) {
    const size_t kBlock = CWorkFifo<uintptr_t>::kBlock;
    const struct {
        size_t pushed, takenAtOnce, putBack, pushedAfter, appended;
    } cases[] = {
        {3, 2, 0, 2, 0},                          // small
        {3 * kBlock + 5, 50, 0, 5, 0},            // runs end at the blocks' bounds
        {40 * kBlock, 1000, 0, 3, 0},             // a burst drained, its blocks let go
        {40, 32, 30, 0, 0},                       // most of each run put back
        {kBlock, 32, 31, 9, 0},                   // a full block, posts behind it while a run is out
        {0, 1, 0, 0, 4},                          // appended to an empty queue
        {2 * kBlock + 1, 32, 3, 0, kBlock + 7},   // appended behind a partly drained one
    };
    for (const auto& c : cases) {
        CWorkFifo<uintptr_t> fifo, other;
        std::vector<uintptr_t> inFifo, inOther, got;
        uintptr_t next = 1;
        auto push = [&](CWorkFifo<uintptr_t>& f, size_t n, std::vector<uintptr_t>& order) {
            for (size_t i = 0; i < n; ++i) {
                f.PushBack(next);
                order.push_back(next++);
            }
        };
        push(fifo, c.pushed, inFifo);
        push(other, c.appended, inOther);
        std::vector<uintptr_t> run(c.takenAtOnce);
        bool appended = false;
        auto append = [&] {  // at the end of a pass
            fifo.Append(other);
            appended = true;
            EXPECT_TRUE(other.Empty());
            EXPECT_EQ(fifo.Size(), inFifo.size() + inOther.size() - got.size());
        };
        for (bool first = true;; first = false) {
            const size_t n = fifo.TakeFront(run.data(), run.size());
            if (n == 0) {
                if (appended) break;
                append();
                continue;
            }
            const size_t back = std::min(n - 1, c.putBack);
            got.insert(got.end(), run.begin(), run.begin() + static_cast<ptrdiff_t>(n - back));
            if (first) push(fifo, c.pushedAfter, inFifo);  // while the run is out, as a handler posts
            fifo.PutBack(run.data() + (n - back), back);
            if (first) append();
        }
        std::vector<uintptr_t> expected = inFifo;
        expected.insert(expected.end(), inOther.begin(), inOther.end());
        EXPECT_EQ(got, expected) << c.pushed << "/" << c.takenAtOnce << "/" << c.putBack;
        EXPECT_TRUE(fifo.Empty());
        fifo.PushBack(next);
        EXPECT_EQ(fifo.Size(), 1u) << "usable again";
    }
}

}  // namespace
}  // namespace test
