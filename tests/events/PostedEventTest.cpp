// Posted events end to end: the core module's own hidden window and timer,
// driven by the platform's message loop on the test's thread, which loaded
// the module and so owns the window. Timings are only ever lower bounds or
// generous deadlines; what happened within one tick shows structurally, in
// the journal, where the test's loop closes every dispatched message with
// "|".
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "host/MessageLoop.h"
#include "platform/Tick.h"
#include "platform/Window.h"
#include "support/CoreModule.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "AppLoop.h"
#endif

namespace test {
namespace {

using IAPP_interface::IEvent;
using IAPP_interface::IEventListener;

typedef std::vector<std::string> Journal;

// Written on the loading thread only (stage-0 calls of the main thread's own
// posts included).
Journal* g_Journal = nullptr;

void Completion(int32_t stage, uint32_t* id, uintptr_t*, uintptr_t*) {
    g_Journal->push_back("cb" + std::to_string(stage) + " " + std::to_string(*id));
}

void Rewrite(int32_t stage, uint32_t* id, uintptr_t* p1, uintptr_t*) {
    Completion(stage, id, p1, nullptr);
    if (stage == 0) {
        *id = 99;
        *p1 = 5;
    }
}

// For posts made on other threads: the stage-0 call runs there and leaves
// the journal alone; the stage-1 call runs on the loading thread.
void WorkerCompletion(int32_t stage, uint32_t* id, uintptr_t* p1, uintptr_t* p2) {
    if (stage == 1) Completion(stage, id, p1, p2);
}

// Posts from a thread of its own, which ends before this returns; the
// calling thread meanwhile dispatches nothing.
int32_t PostFromWorker(IAppCore* core, uint32_t id) {
    int32_t result = -2;
    std::thread([&] { result = core->PostEvent(id, 0, 0, &WorkerCompletion); }).join();
    return result;
}

class ScriptedListener : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t) override {
        if (record)
            g_Journal->push_back("fire " + std::to_string(id) +
                                 (p1 ? " p1=" + std::to_string(p1) : std::string()));
        if (action) action(id);
    }
    bool record = true;
    std::function<void(uint32_t)> action;
};

bool Contains(const Journal& j, const std::string& entry) {
    return std::find(j.begin(), j.end(), entry) != j.end();
}

// Runs the loop one message at a time until done() or the deadline.
bool PumpUntil(const std::function<bool()>& done, uint32_t deadlineMs = 20000) {
    const uint32_t start = platform::TickCount();
    while (!done()) {
        if (platform::TickCount() - start > deadlineMs) return false;
        if (appcore::host::PumpOne(20)) g_Journal->push_back("|");
    }
    return true;
}

void PumpFor(uint32_t ms) {
    PumpUntil([] { return false; }, ms);
}

// The journal with every run of dispatch marks as one mark, and none before
// the first entry: what the core did, tick by tick, whatever else the loop
// dispatched.
Journal Ticks(const Journal& j) {
    Journal out;
    for (const std::string& e : j)
        if (e != "|" || (!out.empty() && out.back() != "|")) out.push_back(e);
    return out;
}

// Whether a dispatch ended between the first a and the first b after it.
bool MarkBetween(const Journal& j, const std::string& a, const std::string& b) {
    auto from = std::find(j.begin(), j.end(), a);
    auto to = std::find(from, j.end(), b);
    return to != j.end() && std::find(from, to, "|") != to;
}

// The journal without the marks.
Journal Entries(const Journal& j) {
    Journal out;
    for (const std::string& e : j)
        if (e != "|") out.push_back(e);
    return out;
}

class PostedEventTest : public CoreFixture {
protected:
    void SetUp() override {
        g_Journal = &journal;
        CoreFixture::SetUp();
        ASSERT_EQ(events()->Subscribe(0, &listener), 0);
    }
    void TearDown() override {
        listener.record = false;
        listener.action = nullptr;
        CoreFixture::TearDown();
        g_Journal = nullptr;
    }
    std::function<bool()> Heard(const std::string& entry) {
        return [this, entry] { return Contains(journal, entry); };
    }

    Journal journal;
    ScriptedListener listener;
};

TEST_F(PostedEventTest, PostedWhileIdleFiresOnTheSecondTick) {
    uint32_t firedAfter = 0;
    std::thread::id firedOn;
    const uint32_t posted = platform::TickCount();
    listener.action = [&](uint32_t) {
        firedAfter = platform::TickCount() - posted;
        firedOn = std::this_thread::get_id();
    };
    ASSERT_EQ(core()->PostEvent(7, 0, 0, &Completion), 0);
    ASSERT_TRUE(PumpUntil(Heard("cb1 7")));
    EXPECT_EQ(Ticks(journal), (Journal{"cb0 7", "|", "fire 7", "cb1 7", "|"}))
        << "the first tick only moves the event";
    EXPECT_GE(firedAfter, 150u) << "two ticks of 100 ms";
    EXPECT_EQ(firedOn, std::this_thread::get_id());
}

TEST_F(PostedEventTest, InARowInOrderEachCompletedRightAfterItsDelivery) {
    ASSERT_EQ(core()->PostEvent(10, 0, 0, &Completion), 0);
    ASSERT_EQ(core()->PostEvent(11, 0, 0, &Rewrite), 0);
    ASSERT_EQ(core()->PostEvent(12, 0, 0, nullptr), 0);
    ASSERT_EQ(core()->PostEvent(13, 0, 0, &Completion), 0);
    ASSERT_TRUE(PumpUntil(Heard("cb1 13")));
    EXPECT_EQ(Ticks(journal),
              (Journal{"cb0 10", "cb0 11", "cb0 13", "|", "fire 10", "cb1 10", "fire 99 p1=5",
                       "cb1 99", "fire 12", "fire 13", "cb1 13", "|"}));
}

// A listener posts during the drain: it gets 0 after the 100 ms wait for an
// idle window, and the event runs in the same pass unless the pass has spent
// its second.
struct DrainPostCase {
    const char* name;
    uint32_t listenerMs;
    bool samePass;
};
void PrintTo(const DrainPostCase& c, std::ostream* os) { *os << c.name; }

class PostedEventDrainPostTest : public PostedEventTest,
                            public ::testing::WithParamInterface<DrainPostCase> {};

TEST_P(PostedEventDrainPostTest, ListenerPostsDuringTheDrain) {
    int result = 99;
    uint32_t waited = 0;
    listener.action = [&](uint32_t id) {
        if (id != 20) return;
        platform::SleepMs(GetParam().listenerMs);
        const uint32_t before = platform::TickCount();
        result = core()->PostEvent(21, 0, 0, &Completion);
        waited = platform::TickCount() - before;
    };
    ASSERT_EQ(core()->PostEvent(20, 0, 0, &Completion), 0);
    ASSERT_TRUE(PumpUntil(Heard("cb1 21")));
    EXPECT_EQ(result, 0);
    EXPECT_GE(waited, 80u);
    EXPECT_LT(waited, 2000u);
    if (GetParam().samePass)
        EXPECT_EQ(Ticks(journal), (Journal{"cb0 20", "|", "fire 20", "cb0 21", "cb1 20", "fire 21",
                                           "cb1 21", "|"}));
    else
        EXPECT_EQ(Ticks(journal), (Journal{"cb0 20", "|", "fire 20", "cb0 21", "cb1 20", "|",
                                           "fire 21", "cb1 21", "|"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PostedEventDrainPostTest,
                         ::testing::Values(DrainPostCase{"BudgetLeft", 0, true},
                                           DrainPostCase{"BudgetSpent", 950, false}),
                         [](const ::testing::TestParamInfo<DrainPostCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PostedEventTest, ListenerRunsANestedMessageLoop) {
    listener.action = [&](uint32_t id) {
        if (id != 30) return;
        core()->PostEvent(31, 0, 0, &Completion);  // arms the timer mid-drain
        journal.push_back("nested");
        appcore::host::PumpFor(350);  // ticks arrive here, inside the drain
        journal.push_back("nested done");
    };
    ASSERT_EQ(core()->PostEvent(30, 0, 0, &Completion), 0);
    ASSERT_TRUE(PumpUntil(Heard("cb1 31")));
    EXPECT_EQ(Ticks(journal), (Journal{"cb0 30", "|", "fire 30", "cb0 31", "nested",
                                       "nested done", "cb1 30", "fire 31", "cb1 31", "|"}))
        << "the nested ticks fire nothing; the outer pass goes on";

    ASSERT_EQ(core()->PostEvent(32, 0, 0, &Completion), 0);
    EXPECT_TRUE(PumpUntil(Heard("cb1 32"))) << "the window keeps working";
}

TEST_F(PostedEventTest, ThrowingListenerLeavesTheNextEventForALaterPost) {
    listener.action = [](uint32_t id) {
        if (id == 40) throw std::runtime_error("listener failed");
    };
    ASSERT_EQ(core()->PostEvent(40, 0, 0, &Completion), 0);
    ASSERT_EQ(core()->PostEvent(41, 0, 0, &Completion), 0);
    ASSERT_TRUE(PumpUntil(Heard("fire 40")));
    PumpFor(600);
    EXPECT_FALSE(Contains(journal, "fire 41")) << "no timer after the exception";

    ASSERT_EQ(core()->PostEvent(42, 0, 0, &Completion), 0);
    ASSERT_TRUE(PumpUntil(Heard("cb1 42")));
    EXPECT_EQ(Entries(journal), (Journal{"cb0 40", "cb0 41", "fire 40", "cb0 42", "fire 41", "cb1 41",
                                         "fire 42", "cb1 42"}))
        << "no stage 1 for the event whose delivery threw";
    // 42 went to the pending queue at once, so it runs a tick after 41. Had
    // the post found the window busy, 42 would have joined 41's pass.
    EXPECT_TRUE(MarkBetween(journal, "cb1 41", "fire 42"));
}

TEST_F(PostedEventTest, EightThreadsPostingAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    static std::atomic<int> s_Completed;
    static std::atomic<int> s_CompletedElsewhere;
    static std::thread::id s_Main;
    s_Completed = 0;
    s_CompletedElsewhere = 0;
    s_Main = std::this_thread::get_id();
    struct Count {
        static void Callback(int32_t stage, uint32_t*, uintptr_t*, uintptr_t*) {
            if (stage != 1) return;
            ++s_Completed;
            if (std::this_thread::get_id() != s_Main) ++s_CompletedElsewhere;
        }
    };

    std::vector<std::vector<uintptr_t>> heard(kThreads);
    int heardElsewhere = 0;
    listener.record = false;
    listener.action = nullptr;
    struct ByThread : IEventListener {
        std::vector<std::vector<uintptr_t>>* heard;
        int* elsewhere;
        std::thread::id main;
        void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
            if (id != 70) return;
            if (std::this_thread::get_id() != main) ++*elsewhere;
            if (p1 < heard->size()) (*heard)[p1].push_back(p2);
            // Now and then a drain outlasts the posts' wait for idleness, so
            // that posts go to the work queue as well as the pending one.
            if (++count % 200 == 0) platform::SleepMs(120);
        }
        int count = 0;
    } byThread;
    byThread.heard = &heard;
    byThread.elsewhere = &heardElsewhere;
    byThread.main = std::this_thread::get_id();
    ASSERT_EQ(events()->Subscribe(2, &byThread), 0);

    std::atomic<int> ready{0}, refused{0}, done{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i)
                if (core()->PostEvent(70, t, i, &Count::Callback) != 0) ++refused;
            ++done;
        });
    }
    while (ready < kThreads) std::this_thread::yield();
    go = true;
    const bool all = PumpUntil([&] { return done == kThreads && s_Completed == kThreads * kEach; },
                               60000);
    for (std::thread& t : threads) t.join();
    events()->Unsubscribe(&byThread);
    ASSERT_TRUE(all) << s_Completed << " of " << kThreads * kEach << " completed";
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(heardElsewhere, 0);
    EXPECT_EQ(s_CompletedElsewhere, 0);
    std::vector<uintptr_t> inOrder(kEach);
    for (int i = 0; i < kEach; ++i) inOrder[i] = i;
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(heard[t], inOrder) << "thread " << t << ": each event once, in posting order";
}

// Every post comes from another thread, and the loading thread does nothing
// but run its message loop. Only the window's thread may arm the timer, so
// each post that finds the timer stopped has that thread arm it; every event
// is still fired there, about two ticks after its post. After a throwing
// listener, which leaves the timer stopped, another thread's post starts it
// again.
TEST_F(PostedEventTest, OnlyOtherThreadsPostThroughAQuietLoadingThread) {
    std::thread::id firedOn;
    uint32_t firedAt = 0;
    listener.action = [&](uint32_t id) {
        firedOn = std::this_thread::get_id();
        firedAt = platform::TickCount();
        if (id == 40) throw std::runtime_error("listener failed");
    };
    Journal expected;
    for (uint32_t id = 100; id < 105; ++id) {
        const uint32_t posted = platform::TickCount();
        ASSERT_EQ(PostFromWorker(core(), id), 0);
        ASSERT_TRUE(PumpUntil(Heard("cb1 " + std::to_string(id)))) << "event " << id << " never came";
        EXPECT_EQ(firedOn, std::this_thread::get_id());
        EXPECT_GE(firedAt - posted, 150u) << "two ticks of 100 ms";
        expected.insert(expected.end(), {"fire " + std::to_string(id), "cb1 " + std::to_string(id)});
    }

    ASSERT_EQ(PostFromWorker(core(), 40), 0);
    ASSERT_EQ(PostFromWorker(core(), 41), 0);
    ASSERT_TRUE(PumpUntil(Heard("fire 40")));
    PumpFor(600);
    EXPECT_FALSE(Contains(journal, "fire 41")) << "no timer after the exception";
    ASSERT_EQ(PostFromWorker(core(), 42), 0);
    ASSERT_TRUE(PumpUntil(Heard("cb1 42")));
    expected.insert(expected.end(), {"fire 40", "fire 41", "cb1 41", "fire 42", "cb1 42"});
    EXPECT_EQ(Entries(journal), expected);
}

// A listener runs a nested message loop while another thread posts: that
// post waits out 100 ms of the drain and goes to the pending queue, its
// request to arm is handled inside the nested loop, whose ticks fire
// nothing, and the event follows the outer pass on a later tick.
TEST_F(PostedEventTest, NestedLoopOfAListenerWhileAnotherThreadPosts) {
    std::thread worker;
    std::atomic<bool> posted{false};
    listener.action = [&](uint32_t id) {
        if (id != 30) return;
        worker = std::thread([&] {
            core()->PostEvent(31, 0, 0, &WorkerCompletion);
            posted = true;
        });
        journal.push_back("nested");
        const uint32_t start = platform::TickCount();
        while (!posted && platform::TickCount() - start < 10000) appcore::host::PumpFor(20);
        appcore::host::PumpFor(350);  // the request and two ticks arrive here
        journal.push_back("nested done");
    };
    ASSERT_EQ(PostFromWorker(core(), 30), 0);
    const bool heard = PumpUntil(Heard("cb1 31"));
    if (worker.joinable()) worker.join();
    ASSERT_TRUE(heard);
    EXPECT_EQ(Ticks(journal),
              (Journal{"fire 30", "nested", "nested done", "cb1 30", "|", "fire 31", "cb1 31", "|"}));
}

// Unloading kills the timer, destroys the window and unregisters the class:
// the pump after the unload reaches no code of the unloaded module, the event
// still queued is dropped, and the next load has a working window again.
TEST(PostedEventModuleTest, LoadPostPumpUnloadPumpLoadPost) {
    Journal journal;
    g_Journal = &journal;
    ScriptedListener listener;
    CoreModule module;
    ASSERT_TRUE(module.Load());
    ASSERT_EQ(module.Service<IEvent>(IAPP_NAME_EVENTMAGR)->Subscribe(0, &listener), 0);
    ASSERT_EQ(module.Core()->PostEvent(80, 0, 0, &Completion), 0);
    ASSERT_TRUE(PumpUntil([&] { return Contains(journal, "cb1 80"); }));
    ASSERT_EQ(module.Core()->PostEvent(81, 0, 0, &Completion), 0);  // timer armed
    module.Unload();
    PumpFor(400);

    ASSERT_TRUE(module.Load());
    ASSERT_EQ(module.Service<IEvent>(IAPP_NAME_EVENTMAGR)->Subscribe(0, &listener), 0);
    ASSERT_EQ(module.Core()->PostEvent(82, 0, 0, &Completion), 0);
    EXPECT_TRUE(PumpUntil([&] { return Contains(journal, "cb1 82"); }));
    EXPECT_EQ(Entries(journal), (Journal{"cb0 80", "fire 80", "cb1 80", "cb0 81", "fire 2", "fire 2",
                                         "fire 2", "fire 0", "cb0 82", "fire 82", "cb1 82"}))
        << "81, still queued at the unload, is neither fired nor completed";
    module.Unload();
    g_Journal = nullptr;
}

const WChar* const kCoreClass = IAPP_TEXT("QuillEventClassName");

// The window system seen from outside the core, as a host's own code sees
// it: the process's windows of the core's class, and messages to them.
#if defined(_WIN32)
std::vector<platform::WindowHandle> CoreWindows() {
    std::vector<platform::WindowHandle> found;
    struct Walk {
        static BOOL CALLBACK Each(HWND hwnd, LPARAM out) {
            DWORD process = 0;
            ::GetWindowThreadProcessId(hwnd, &process);
            wchar_t name[64] = {};
            if (process == ::GetCurrentProcessId() && ::GetClassNameW(hwnd, name, 64) &&
                WString(name) == kCoreClass)
                reinterpret_cast<std::vector<platform::WindowHandle>*>(out)->push_back(
                    reinterpret_cast<platform::WindowHandle>(hwnd));
            return TRUE;
        }
    };
    ::EnumWindows(&Walk::Each, reinterpret_cast<LPARAM>(&found));
    return found;
}
// Straight to the procedure, on the window's own thread.
void SendNow(platform::WindowHandle w, uint32_t message, uintptr_t wParam) {
    ::SendMessageW(reinterpret_cast<HWND>(w), message, wParam, 0);
}
bool PostTo(platform::WindowHandle w, uint32_t message, uintptr_t wParam) {
    return ::PostMessageW(reinterpret_cast<HWND>(w), message, wParam, 0) != 0;
}
// Every top-level window of the desktop, other processes' too, hears it:
// nothing that anybody acts on.
void Broadcast() {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &result);
}
#else
std::vector<platform::WindowHandle> CoreWindows() {
    std::vector<platform::WindowHandle> found;
    for (AppLoopWindow w = AppLoop_FindWindow(kCoreClass, nullptr); w; w = AppLoop_FindWindow(kCoreClass, w))
        found.push_back(reinterpret_cast<platform::WindowHandle>(w));
    return found;
}
void SendNow(platform::WindowHandle w, uint32_t message, uintptr_t wParam) {
    const AppLoopMsg msg{reinterpret_cast<AppLoopWindow>(w), message, wParam, 0};
    AppLoop_DispatchMessage(&msg);
}
bool PostTo(platform::WindowHandle w, uint32_t message, uintptr_t wParam) {
    return AppLoop_PostMessage(reinterpret_cast<AppLoopWindow>(w), message, wParam, 0) != 0;
}
void Broadcast() {}
#endif

// The host registered the core's class name itself before it loaded the
// core: with a procedure of its own, or with the platform's default one,
// which a class that the core retired has too (and, on Windows, with as many
// class extra bytes as the core's own class has). The core loads all the
// same, accepts posts and never fires them, and leaves the class to its
// owner: not taken over, no window of it left, not unregistered.
enum class HostClass { kOwnProcedure, kDefaultProcedure, kDefaultProcedureAndExtraBytes };
struct HostClassCase {
    const char* name;
    HostClass kind;
};
void PrintTo(const HostClassCase& c, std::ostream* os) { *os << c.name; }

int g_HostProcCalls = 0;
intptr_t PLATFORM_CALLBACK HostProc(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    ++g_HostProcCalls;
    return platform::DefaultWindowProc(w, m, wp, lp);
}

bool RegisterHostClass(HostClass kind) {
    if (kind == HostClass::kOwnProcedure) return platform::RegisterWindowClass(kCoreClass, &HostProc);
#if defined(_WIN32)
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &::DefWindowProcW;
    wc.cbClsExtra = kind == HostClass::kDefaultProcedureAndExtraBytes ? 16 : 0;
    wc.lpszClassName = kCoreClass;
    return ::RegisterClassW(&wc) != 0;
#else
    return AppLoop_RegisterClass(kCoreClass, &AppLoop_DefWindowProc) != 0;
#endif
}

// Whether the class is still the host's as it registered it.
bool HostClassIntact(HostClass kind) {
#if defined(_WIN32)
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    if (!::GetClassInfoExW(::GetModuleHandleW(nullptr), kCoreClass, &wc)) return false;
    if (kind == HostClass::kOwnProcedure) return true;  // the procedure may be a thunk of Wine's
    return wc.lpfnWndProc == &::DefWindowProcW &&
           wc.cbClsExtra == (kind == HostClass::kDefaultProcedureAndExtraBytes ? 16 : 0);
#else
    const AppLoopWndProc own = reinterpret_cast<AppLoopWndProc>(reinterpret_cast<void (*)()>(&HostProc));
    return AppLoop_GetClassData(kCoreClass) == 0 &&
           AppLoop_GetClassProc(kCoreClass) == (kind == HostClass::kOwnProcedure ? own : &AppLoop_DefWindowProc);
#endif
}

class PostedEventHostClassTest : public ::testing::TestWithParam<HostClassCase> {};

TEST_P(PostedEventHostClassTest, ClassRegisteredByTheHostStaysTheHosts) {
    const HostClass kind = GetParam().kind;
    g_HostProcCalls = 0;
    ASSERT_TRUE(RegisterHostClass(kind));
    Journal journal;
    g_Journal = &journal;
    ScriptedListener listener;
    {
        CoreModule module;
        ASSERT_TRUE(module.Load()) << "the core loads all the same";
        ASSERT_EQ(module.Service<IEvent>(IAPP_NAME_EVENTMAGR)->Subscribe(0, &listener), 0);
        EXPECT_EQ(module.Core()->PostEvent(50, 0, 0, &Completion), 0);
        EXPECT_TRUE(CoreWindows().empty()) << "no window of the host's class";
        PumpFor(600);
        EXPECT_EQ(Entries(journal), Journal{"cb0 50"}) << "never fired";
    }
    EXPECT_EQ(Entries(journal), (Journal{"cb0 50", "fire 2", "fire 2", "fire 2", "fire 0"}))
        << "not even at the end";
    EXPECT_EQ(g_HostProcCalls, 0);
    EXPECT_TRUE(CoreWindows().empty());
    EXPECT_TRUE(HostClassIntact(kind)) << "the core neither took the class over nor unregistered it";
    EXPECT_TRUE(platform::UnregisterWindowClass(kCoreClass)) << "the host's to unregister";
    g_Journal = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, PostedEventHostClassTest,
                         ::testing::Values(HostClassCase{"OwnProcedure", HostClass::kOwnProcedure},
                                           HostClassCase{"DefaultProcedure", HostClass::kDefaultProcedure}
#if defined(_WIN32)
                                           ,
                                           HostClassCase{"DefaultProcedureAndExtraBytes",
                                                         HostClass::kDefaultProcedureAndExtraBytes}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<HostClassCase>& info) {
                             return std::string(info.param.name);
                         });

#if defined(_WIN32)
bool MessageWaitingFor(platform::WindowHandle w) {
    MSG msg;
    return ::PeekMessageW(&msg, reinterpret_cast<HWND>(w), 0, 0, PM_NOREMOVE) != 0;
}
#else
bool MessageWaitingFor(platform::WindowHandle w) {
    AppLoopMsg msg;
    return AppLoop_PeekMessage(&msg, 0) && msg.window == reinterpret_cast<AppLoopWindow>(w);
}
#endif

struct QueuedRequestCase {
    const char* name;
    bool unloadedElsewhere;
};
void PrintTo(const QueuedRequestCase& c, std::ostream* os) { *os << c.name; }

class PostedEventQueuedRequestTest : public ::testing::TestWithParam<QueuedRequestCase> {};

// Another thread's post has asked the window's thread to arm the timer, and
// the module is unloaded before that request is dispatched: on the loading
// thread, which destroys the window with its messages, or on another thread,
// which retires it. What is left of the request reaches no code of the
// unloaded module, the event is dropped, and the next load delivers again.
TEST_P(PostedEventQueuedRequestTest, UnloadedWhileARequestToArmIsQueued) {
    Journal journal;
    g_Journal = &journal;
    ScriptedListener listener;
    CoreModule module;
    ASSERT_TRUE(CoreWindows().empty()) << "left over by an earlier test";
    ASSERT_TRUE(module.Load());
    ASSERT_EQ(module.Service<IEvent>(IAPP_NAME_EVENTMAGR)->Subscribe(0, &listener), 0);
    ASSERT_EQ(PostFromWorker(module.Core(), 90), 0);
    const std::vector<platform::WindowHandle> windows = CoreWindows();
    ASSERT_EQ(windows.size(), 1u);
    const platform::WindowHandle old = windows[0];
    ASSERT_TRUE(MessageWaitingFor(old)) << "the request to arm";

    if (GetParam().unloadedElsewhere)
        std::thread([&] { module.Unload(); }).join();
    else
        module.Unload();
    EXPECT_TRUE(PumpUntil([&] { return !platform::IsWindow(old); }, 5000));
    PumpFor(300);

    ASSERT_TRUE(module.Load());
    ASSERT_EQ(module.Service<IEvent>(IAPP_NAME_EVENTMAGR)->Subscribe(0, &listener), 0);
    ASSERT_EQ(PostFromWorker(module.Core(), 91), 0);
    EXPECT_TRUE(PumpUntil([&] { return Contains(journal, "cb1 91"); }));
    EXPECT_EQ(Entries(journal), (Journal{"fire 2", "fire 2", "fire 2", "fire 0", "fire 91", "cb1 91"}))
        << "90 dropped at the unload, 91 delivered";
    module.Unload();
    EXPECT_TRUE(CoreWindows().empty());
    g_Journal = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, PostedEventQueuedRequestTest,
                         ::testing::Values(QueuedRequestCase{"UnloadedOnTheLoadingThread", false},
                                           QueuedRequestCase{"UnloadedOnAnotherThread", true}),
                         [](const ::testing::TestParamInfo<QueuedRequestCase>& info) {
                             return std::string(info.param.name);
                         });

struct OtherThreadCase {
    const char* name;
    bool pumpBeforeReload;  // the old window ends before the next load
};
void PrintTo(const OtherThreadCase& c, std::ostream* os) { *os << c.name; }

class PostedEventOtherThreadTest : public ::testing::TestWithParam<OtherThreadCase> {};

// Loaded on this thread, which owns the window, the module is unloaded on
// another thread, which cannot destroy it. Whatever reaches the old window
// afterwards runs no code of the unloaded module, the window ends on this
// thread when it next pumps, and the next load here delivers posted events
// again, whether the old window is gone by then or not. The listener hears
// the unload's events on the unloading thread, which is joined before the
// journal is read.
TEST_P(PostedEventOtherThreadTest, UnloadedOnAnotherThreadThenLoadedAgain) {
    const uint32_t kUser = 0x0400;
    Journal journal;
    g_Journal = &journal;
    ScriptedListener listener;
    CoreModule module;
    ASSERT_TRUE(CoreWindows().empty()) << "left over by an earlier test";
    ASSERT_TRUE(module.Load());
    ASSERT_EQ(module.Service<IEvent>(IAPP_NAME_EVENTMAGR)->Subscribe(0, &listener), 0);
    ASSERT_EQ(module.Core()->PostEvent(80, 0, 0, &Completion), 0);
    ASSERT_TRUE(PumpUntil([&] { return Contains(journal, "cb1 80"); }));
    ASSERT_EQ(module.Core()->PostEvent(81, 0, 0, &Completion), 0);  // timer armed
    const std::vector<platform::WindowHandle> windows = CoreWindows();
    ASSERT_EQ(windows.size(), 1u);
    const platform::WindowHandle old = windows[0];

    std::thread([&] { module.Unload(); }).join();
    ASSERT_TRUE(platform::IsWindow(old)) << "only its own thread can destroy it";
    SendNow(old, platform::kMsgTimer, 1000);  // the core's own tick
    SendNow(old, kUser, 0);
    EXPECT_TRUE(PostTo(old, platform::kMsgTimer, 1000));
    EXPECT_TRUE(PostTo(old, kUser, 0));
    Broadcast();
    if (GetParam().pumpBeforeReload) {
        EXPECT_TRUE(PumpUntil([&] { return !platform::IsWindow(old); }, 5000))
            << "the old window ends on its own thread";
        EXPECT_TRUE(CoreWindows().empty());
    }

    ASSERT_TRUE(module.Load());
    ASSERT_EQ(module.Service<IEvent>(IAPP_NAME_EVENTMAGR)->Subscribe(0, &listener), 0);
    ASSERT_EQ(module.Core()->PostEvent(82, 0, 0, &Completion), 0);
    EXPECT_TRUE(PumpUntil([&] { return Contains(journal, "cb1 82"); }));
    EXPECT_FALSE(platform::IsWindow(old)) << "the pump ended the old window";
    EXPECT_EQ(CoreWindows().size(), 1u);
    EXPECT_EQ(Entries(journal), (Journal{"cb0 80", "fire 80", "cb1 80", "cb0 81", "fire 2", "fire 2",
                                         "fire 2", "fire 0", "cb0 82", "fire 82", "cb1 82"}))
        << "81 dropped at the unload, 82 delivered";

    module.Unload();
    EXPECT_TRUE(CoreWindows().empty());
    struct Foreign {
        static intptr_t PLATFORM_CALLBACK Proc(platform::WindowHandle w, uint32_t m, uintptr_t wp,
                                               intptr_t lp) {
            return platform::DefaultWindowProc(w, m, wp, lp);
        }
    };
    EXPECT_TRUE(platform::RegisterWindowClass(kCoreClass, &Foreign::Proc))
        << "unloaded on its own thread, the core leaves the class name free";
    EXPECT_TRUE(platform::UnregisterWindowClass(kCoreClass));
    g_Journal = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, PostedEventOtherThreadTest,
                         ::testing::Values(OtherThreadCase{"OldWindowGoneFirst", true},
                                           OtherThreadCase{"OldWindowStillThere", false}),
                         [](const ::testing::TestParamInfo<OtherThreadCase>& info) {
                             return std::string(info.param.name);
                         });

// The process ends without unloading the module. Runs in a child process:
// the core is destroyed at exit with its window, an armed timer and a queued
// event, and the exit code comes through. What the child writes to stderr
// shows the destruction ran: three withdrawals, then event 0, and nothing of
// the queued event.
struct StderrListener : IEventListener {
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        fprintf(stderr, "E%u ", static_cast<unsigned>(id));
        fflush(stderr);
    }
};

void StderrCompletion(int32_t stage, uint32_t* id, uintptr_t*, uintptr_t*) {
    if (stage != 1) return;
    fprintf(stderr, "C%u ", static_cast<unsigned>(*id));
    fflush(stderr);
}

void ExitWithoutUnloading() {
    static bool s_Fired = false;
    struct Flag : IEventListener {
        void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
            if (id == 60) s_Fired = true;
        }
    };
    // Never freed: the process ends with the module loaded and the listeners
    // subscribed. Held by statics, so a leak checker sees them reachable.
    static CoreModule* const s_Module = new CoreModule;
    static IEventListener* const s_Listeners[] = {new StderrListener, new Flag};
    CoreModule* module = s_Module;
    if (!module->Load()) exit(90);
    IEvent* ev = module->Service<IEvent>(IAPP_NAME_EVENTMAGR);
    if (!ev || ev->Subscribe(0, s_Listeners[0]) != 0 || ev->Subscribe(1, s_Listeners[1]) != 0)
        exit(91);
    if (module->Core()->PostEvent(60, 0, 0, &StderrCompletion) != 0) exit(92);
    const uint32_t start = platform::TickCount();
    while (!s_Fired && platform::TickCount() - start < 20000) appcore::host::PumpFor(20);
    if (module->Core()->PostEvent(61, 0, 0, &StderrCompletion) != 0) exit(93);
    exit(3);
}

// The event still queued is dropped with the window. At a Linux exit the
// listeners hear the withdrawals and event 0 as at an unload; a terminating
// Windows process has detached the other libraries already, so the core
// calls nobody.
TEST(PostedEventExitTest, ProcessExitWithoutUnloadingEndsTheWindow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(_WIN32)
    EXPECT_EXIT(ExitWithoutUnloading(), ::testing::ExitedWithCode(3), "^E60 C60 $");
#else
    EXPECT_EXIT(ExitWithoutUnloading(), ::testing::ExitedWithCode(3), "^E60 C60 E2 E2 E2 E0 $");
#endif
}

}  // namespace
}  // namespace test
