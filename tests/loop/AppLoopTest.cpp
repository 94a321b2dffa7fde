// Tests for the Linux message-loop runtime (AppLoop.h).
//
// Most tests run on a fresh thread so each one starts with an empty queue of
// its own; class names are unique per use so the process-wide class table
// never carries state from one test into another.

#include "AppLoop.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Posted by Watchdog alone. The tests here use offsets from APPLOOP_WM_USER no higher than 3, so
// 999 cannot be mistaken for a test's own message, and a non-zero Count(kTimeoutMsg) means the
// limit ran out.
constexpr uint32_t kTimeoutMsg = APPLOOP_WM_USER + 999;

// One counter serves all tags, so two calls with the same tag still give different names:
// "AppLoopTest.once.4", later "AppLoopTest.once.9". It is atomic so that any thread may ask for a
// name. The characters are widened one by one, which is right for ASCII only; keep the tags ASCII.
std::u16string UniqueClassName(const char* tag) {
    static std::atomic<int> counter{0};
    const std::string s = std::string("AppLoopTest.") + tag + "." + std::to_string(counter++);
    return std::u16string(s.begin(), s.end());
}

// One message as RecordingProc saw it, with the thread it ran on and the time, so that tests can
// check order, ownership and timing after the fact.
struct Call {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    std::thread::id thread;
    // Steady-clock time taken on entry to the procedure, before the recorder's lock, so
    // lower-bound checks on ticks measure delivery and not a wait for the mutex.
    Clock::time_point when;
};

// Window procedures are plain function pointers, so the test state a window
// reports to travels in its user data.
struct Recorder {
    // Guards calls only. onMessage is read without it, so set the handler before the window has
    // anything to dispatch.
    std::mutex mu;
    std::vector<Call> calls;
    // Optional test behaviour. Its result becomes the procedure's result, which DispatchMessage
    // hands back; without a handler that result is 0. It runs with mu released, so it may call
    // Count() or Total(), or pump messages itself.
    std::function<intptr_t(AppLoopWindow, const Call&)> onMessage;

    // Returns a copy, so a test can walk the calls without holding the lock, and later messages
    // that grow the vector do not invalidate its iterators.
    std::vector<Call> Snapshot() {
        std::lock_guard<std::mutex> lock(mu);
        return calls;
    }
    size_t Count(uint32_t message) {
        std::lock_guard<std::mutex> lock(mu);
        return size_t(std::count_if(calls.begin(), calls.end(),
                                    [&](const Call& c) { return c.message == message; }));
    }
    size_t Total() {
        std::lock_guard<std::mutex> lock(mu);
        return calls.size();
    }
};

// The procedure most test windows use. It finds its Recorder in the window's user data, logs the
// message first and runs the handler second, so a call counts even when the handler throws. Any
// non-zero user data is taken for a Recorder pointer: a window with this procedure must hold 0 or
// a Recorder that is still alive whenever a message is dispatched.
intptr_t RecordingProc(AppLoopWindow w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* rec = reinterpret_cast<Recorder*>(AppLoop_GetUserData(w));
    // Covers messages that run before SetUserData or after a test has set the user data back to 0;
    // they get default handling and leave no record.
    if (!rec)
        return AppLoop_DefWindowProc(w, message, wParam, lParam);
    const Call c{message, wParam, lParam, std::this_thread::get_id(), Clock::now()};
    {
        // The lock ends with this block, before onMessage runs. A handler that dispatches messages
        // re-enters this procedure on the same thread, and a std::mutex held across that call
        // would deadlock.
        std::lock_guard<std::mutex> lock(rec->mu);
        rec->calls.push_back(c);
    }
    return rec->onMessage ? rec->onMessage(w, c) : 0;
}

// Takes no notice of user data, so tests may keep plain numbers there. It also serves as a second
// procedure whose messages, WM_DESTROY included, leave no trace in a Recorder.
intptr_t OtherProc(AppLoopWindow, uint32_t, uintptr_t, intptr_t) { return 0; }

// Registers a class under a fresh name and unregisters it on scope exit. Unregistering is refused
// while a window of the class exists, so declare this before the windows, or the threads, that use
// it. The constructor does not report failure by itself; tests check registered() first.
class ScopedClass {
public:
    explicit ScopedClass(const char* tag, AppLoopWndProc proc = RecordingProc)
        : name_(UniqueClassName(tag)), registered_(AppLoop_RegisterClass(name_.c_str(), proc) == 1) {}
    ~ScopedClass() {
        // A registration that failed owns nothing, so there is nothing to give back.
        if (registered_)
            AppLoop_UnregisterClass(name_.c_str());
    }
    ScopedClass(const ScopedClass&) = delete;
    ScopedClass& operator=(const ScopedClass&) = delete;
    const char16_t* name() const { return name_.c_str(); }
    bool registered() const { return registered_; }

private:
    // Must stay declared before registered_: members are initialised in declaration order, and
    // registered_ is computed from name_.
    std::u16string name_;
    bool registered_;
};

// A window of the calling thread, destroyed on scope exit if still alive.
class ScopedWindow {
public:
    // A null rec leaves the user data at 0, for tests that only retrieve messages or that use the
    // user data themselves. If creation fails get() is null and no user data is set.
    ScopedWindow(const ScopedClass& cls, Recorder* rec) : w_(AppLoop_CreateWindow(cls.name())) {
        if (w_ && rec)
            AppLoop_SetUserData(w_, reinterpret_cast<intptr_t>(rec));
    }
    // The check lets a test destroy the window itself first. Destruction has to happen on the
    // creating thread, since DestroyWindow is refused elsewhere. WM_DESTROY still reaches the
    // procedure from here, so declare the Recorder, and whatever its handler captures, before the
    // window: locals die in reverse order.
    ~ScopedWindow() {
        if (AppLoop_IsWindow(w_))
            AppLoop_DestroyWindow(w_);
    }
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    AppLoopWindow get() const { return w_; }

private:
    AppLoopWindow w_;
};

template <typename F>
void OnFreshThread(F&& body) {
    // Joined before the function returns, so the body may capture the caller's locals by
    // reference, and the thread's own teardown is over by then. An ASSERT_ that fails inside the
    // body leaves only the body; the code after the call still runs.
    std::thread t(std::forward<F>(body));
    t.join();
}

// True only when poll reports the descriptor and POLLIN is among the events. The second test
// matters because poll also returns 1 for an error or a closed descriptor. With timeoutMs 0 it
// samples the current state without waiting.
bool Readable(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, timeoutMs) == 1 && (pfd.revents & POLLIN);
}

// Dispatches what the calling thread receives until done() holds or the limit
// passes.  Waits on the queue descriptor in short slices so a broken descriptor
// slows the test down rather than hanging it.
template <typename Pred>
bool PumpUntil(Pred done, Clock::duration limit) {
    // Fixed once at the start, so the many short waits below add up to one limit instead of each
    // starting a new one.
    const auto deadline = Clock::now() + limit;
    AppLoopMsg msg;
    for (;;) {
        // Empties the queue before looking at the clock, so a message that is already there gets
        // dispatched even if the limit has passed. The type of message is not examined: a WM_QUIT
        // retrieved here is removed and does not end the pump, so a test that needs its quit must
        // run its own loop.
        while (AppLoop_PeekMessage(&msg, 1)) {
            AppLoop_DispatchMessage(&msg);
            // Checked after each dispatch, so the pump stops at the message that satisfies the
            // condition and leaves later ones in the queue.
            if (done())
                return true;
        }
        // Needed as well as the check above: the condition may hold with nothing to dispatch,
        // either from the start or through the work of another thread.
        if (done())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        // Waits at most 20 ms at a time. The cast to milliseconds truncates, so 0.4 ms left would
        // become a timeout of 0 and the loop would spin; the added 1 makes that a 1 ms wait, and a
        // full slice 21 ms.
        const auto slice = std::min<Clock::duration>(deadline - now, 20ms);
        Readable(AppLoop_GetEventFd(), int(std::chrono::duration_cast<milliseconds>(slice).count()) + 1);
    }
}

void PumpFor(Clock::duration d) {
    // The condition is never true, so the pump dispatches for the whole duration and returns when
    // the limit is reached, not earlier.
    PumpUntil([] { return false; }, d);
}

// Posts kTimeoutMsg to a window if not dismissed in time, so a test whose
// blocking loop never ends fails instead of hanging.
class Watchdog {
public:
    // The thread works on a copy of the handle and sleeps on the condition variable until it is
    // dismissed or the limit passes. Declare the watchdog after the window it guards, so that it
    // is dismissed and joined before the window is destroyed.
    Watchdog(AppLoopWindow w, Clock::duration limit)
        : thread_([this, w, limit] {
              std::unique_lock<std::mutex> lock(mu_);
              // The predicate form absorbs spurious wake-ups and returns the predicate's value, so
              // false here means that the time ran out with no dismissal.
              if (!cv_.wait_for(lock, limit, [this] { return dismissed_; }))
                  AppLoop_PostMessage(w, kTimeoutMsg, 0, 0);
          }) {}
    ~Watchdog() {
        {
            // The flag changes under the mutex. Without it the notification could fall between the
            // thread's check of dismissed_ and its going to sleep, and the destructor would then
            // wait out the full limit in join().
            std::lock_guard<std::mutex> lock(mu_);
            dismissed_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool dismissed_ = false;
    // Must stay the last member. The thread starts while the members are being initialised and
    // uses mu_, cv_ and dismissed_ at once, so those have to be constructed before it.
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// Class registration

TEST(AppLoopClass, RejectsInvalidRegistrations) {
    // A name with nothing wrong in it, so in the null-procedure case the procedure is the sole
    // reason for the refusal.
    const std::u16string valid = UniqueClassName("invalid");
    struct Case {
        const char* what;
        const char16_t* name;
        AppLoopWndProc proc;
    } cases[] = {
        {"null name", nullptr, RecordingProc},
        {"empty name", u"", RecordingProc},
        {"null proc", valid.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, AppLoop_RegisterClass(c.name, c.proc));
        // Unregistering fails too, which shows that the rejected call left no half-made entry in
        // the class table.
        EXPECT_EQ(0, AppLoop_UnregisterClass(c.name));
    }
    // The rejected name was left free.
    EXPECT_EQ(1, AppLoop_RegisterClass(valid.c_str(), RecordingProc));
    EXPECT_EQ(1, AppLoop_UnregisterClass(valid.c_str()));
}

TEST(AppLoopClass, ANameRegistersOnceUntilUnregistered) {
    const std::u16string name = UniqueClassName("once");
    ASSERT_EQ(1, AppLoop_RegisterClass(name.c_str(), RecordingProc));
    // Neither the same procedure nor a different one gets past the existing entry: registering
    // again is a failure, not an update.
    EXPECT_EQ(0, AppLoop_RegisterClass(name.c_str(), RecordingProc));
    EXPECT_EQ(0, AppLoop_RegisterClass(name.c_str(), OtherProc));
    EXPECT_EQ(0, AppLoop_RegisterClass(std::u16string(name).c_str(), RecordingProc))
        << "names compare by content, not by pointer";

    // The first call frees the name and the second finds nothing. From here on no window can be
    // made from the name, until it is registered again below.
    EXPECT_EQ(1, AppLoop_UnregisterClass(name.c_str()));
    EXPECT_EQ(0, AppLoop_UnregisterClass(name.c_str()));
    EXPECT_EQ(nullptr, AppLoop_CreateWindow(name.c_str()));

    ASSERT_EQ(1, AppLoop_RegisterClass(name.c_str(), RecordingProc));
    OnFreshThread([&] {
        AppLoopWindow w = AppLoop_CreateWindow(name.c_str());
        EXPECT_NE(nullptr, w);
        EXPECT_EQ(1, AppLoop_DestroyWindow(w));
    });
    EXPECT_EQ(1, AppLoop_UnregisterClass(name.c_str()));
}

TEST(AppLoopClass, NamesCompareExactly) {
    const std::u16string base = UniqueClassName("Exact");
    std::u16string upper = base;
    for (char16_t& ch : upper)
        if (ch >= u'a' && ch <= u'z')
            ch = char16_t(ch - u'a' + u'A');
    // Each variant differs from base in one way: letter case, a trailing space, one character
    // less, an accented letter, and an emoji that takes two char16_t units. Comparison that folds
    // case, trims, or matches by prefix would make two of them collide.
    const std::u16string variants[] = {
        base, upper, base + u" ", base.substr(0, base.size() - 1), base + u"\u00e9", base + u"\U0001F600",
    };
    // All six are registered at the same time, so a collision shows up as a refused registration.
    // The size in the message counts UTF-16 code units, which makes the emoji variant two longer
    // than base.
    for (const auto& v : variants)
        EXPECT_EQ(1, AppLoop_RegisterClass(v.c_str(), RecordingProc)) << "variant of length " << v.size();
    // A second round of refusals shows that each variant has its own entry, before the last loop
    // removes them one by one.
    for (const auto& v : variants)
        EXPECT_EQ(0, AppLoop_RegisterClass(v.c_str(), RecordingProc));
    for (const auto& v : variants)
        EXPECT_EQ(1, AppLoop_UnregisterClass(v.c_str()));
}

TEST(AppLoopClass, UnregisterRefusedWhileAWindowExists) {
    const std::u16string name = UniqueClassName("busy");
    ASSERT_EQ(1, AppLoop_RegisterClass(name.c_str(), RecordingProc));

    // A window on a thread that is still running holds the class too.
    std::promise<AppLoopWindow> created;
    // Two promises fix the order: created hands the handle over once the window exists, and
    // release keeps the owner from destroying it until the refused unregister has been observed.
    std::promise<void> release;
    std::thread owner([&] {
        AppLoopWindow w = AppLoop_CreateWindow(name.c_str());
        created.set_value(w);
        release.get_future().wait();
        EXPECT_EQ(1, AppLoop_DestroyWindow(w));
    });
    AppLoopWindow remote = created.get_future().get();
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(0, AppLoop_UnregisterClass(name.c_str()));
    // Has to come before the join, since the owner waits for it before it destroys its window and
    // ends.
    release.set_value();
    owner.join();

    OnFreshThread([&] {
        // Two windows tell a count from a flag: after the first is destroyed the class must still
        // be held, and only the second destroy frees it.
        AppLoopWindow a = AppLoop_CreateWindow(name.c_str());
        AppLoopWindow b = AppLoop_CreateWindow(name.c_str());
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(0, AppLoop_UnregisterClass(name.c_str()));
        EXPECT_EQ(1, AppLoop_DestroyWindow(a));
        EXPECT_EQ(0, AppLoop_UnregisterClass(name.c_str())) << "one window is left";
        EXPECT_EQ(1, AppLoop_DestroyWindow(b));
        EXPECT_EQ(1, AppLoop_UnregisterClass(name.c_str()));
    });
}

// ---------------------------------------------------------------------------
// Windows

TEST(AppLoopWindow, UserDataStartsAtZeroAndIsSharedAcrossThreads) {
    ScopedClass cls("userdata", OtherProc);  // user data here is not a Recorder
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        ScopedWindow a(cls, nullptr);
        ScopedWindow b(cls, nullptr);
        ASSERT_NE(nullptr, a.get());
        ASSERT_NE(nullptr, b.get());
        EXPECT_NE(a.get(), b.get());
        EXPECT_EQ(1, AppLoop_IsWindow(a.get()));
        EXPECT_EQ(0, AppLoop_GetUserData(a.get()));

        // SetUserData returns the value it replaces, so the calls form a chain: 0 gives way to 42,
        // 42 to -7, and -7 to 99 on the other thread. A first result of 0 could also mean failure;
        // getting 42 back from the second call proves the first one stored it.
        EXPECT_EQ(0, AppLoop_SetUserData(a.get(), 42));
        EXPECT_EQ(42, AppLoop_SetUserData(a.get(), -7));
        EXPECT_EQ(0, AppLoop_GetUserData(b.get())) << "user data is per window";

        // The temporary thread is joined in the same statement, so the 99 it stores is there to be
        // read on the next line.
        std::thread([&] {
            EXPECT_EQ(1, AppLoop_IsWindow(a.get()));
            EXPECT_EQ(-7, AppLoop_GetUserData(a.get()));
            EXPECT_EQ(-7, AppLoop_SetUserData(a.get(), 99));
        }).join();
        EXPECT_EQ(99, AppLoop_GetUserData(a.get()));
    });
}

TEST(AppLoopWindow, InvalidHandlesAreRejectedEverywhere) {
    ScopedClass cls("invalid-handle");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        // Made and destroyed before the live window, so the later comparison can show that a new
        // window does not get an old handle back.
        AppLoopWindow destroyed = AppLoop_CreateWindow(cls.name());
        ASSERT_NE(nullptr, destroyed);
        ASSERT_EQ(1, AppLoop_DestroyWindow(destroyed));

        // A live window proves the calls below fail because of the handle.
        ScopedWindow live(cls, &rec);
        ASSERT_NE(nullptr, live.get());
        EXPECT_NE(destroyed, live.get()) << "handles are not reused";

        // Its address gives a handle that points at real, readable memory that is no window. A
        // check that merely followed the pointer would read this int.
        int local = 0;
        const struct {
            const char* what;
            AppLoopWindow handle;
        } cases[] = {
            {"null", nullptr},
            {"destroyed", destroyed},
            {"never issued", reinterpret_cast<AppLoopWindow>(~uintptr_t(0))},
            {"address of an object", reinterpret_cast<AppLoopWindow>(&local)},
        };
        // Each call has its own failure value: 0 for most, and null for those that return a
        // procedure. SetTimer returns the timer's id on success, so 0 is free to mean failure
        // there.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(0, AppLoop_IsWindow(c.handle));
            EXPECT_EQ(0, AppLoop_GetUserData(c.handle));
            EXPECT_EQ(0, AppLoop_SetUserData(c.handle, 5));
            // The 0 from SetUserData is also what a successful first store would return, so the
            // value is read back: 5 here would mean it had been kept for a bad handle.
            EXPECT_EQ(0, AppLoop_GetUserData(c.handle));
            EXPECT_EQ(0, AppLoop_PostMessage(c.handle, APPLOOP_WM_USER, 0, 0));
            EXPECT_EQ(0u, AppLoop_SetTimer(c.handle, 1, 10));
            EXPECT_EQ(0, AppLoop_KillTimer(c.handle, 1));
            EXPECT_EQ(0, AppLoop_DestroyWindow(c.handle));
            EXPECT_EQ(nullptr, AppLoop_GetWindowProc(c.handle));
            EXPECT_EQ(nullptr, AppLoop_SetWindowProc(c.handle, OtherProc));
            EXPECT_EQ(nullptr, AppLoop_SetClassProc(c.handle, OtherProc));
            EXPECT_EQ(0, AppLoop_SetClassData(c.handle, 5));
            const AppLoopMsg msg{c.handle, APPLOOP_WM_USER, 0, 0};
            EXPECT_EQ(0, AppLoop_DispatchMessage(&msg));
        }
        // Looks for side effects of the loop above: a message posted to a bad handle must not turn
        // up in this thread's queue or at the live window.
        AppLoopMsg msg;
        EXPECT_EQ(0, AppLoop_PeekMessage(&msg, 1)) << "nothing was queued anywhere";
        EXPECT_EQ(0u, rec.Total());
        EXPECT_EQ(RecordingProc, AppLoop_GetClassProc(cls.name())) << "no class procedure was replaced";
    });
}

TEST(AppLoopWindow, DestroyFromAnotherThreadIsRefused) {
    ScopedClass cls("foreign-destroy");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        ScopedWindow w(cls, &rec);
        ASSERT_NE(nullptr, w.get());
        // Asks twice, first as a thread that has made no use of a queue, then after GetEventFd.
        // The two cases could take different paths in the runtime, and both must be refused.
        std::thread([&] {
            EXPECT_EQ(0, AppLoop_DestroyWindow(w.get()));
            AppLoop_GetEventFd();  // a thread with a queue of its own is refused too
            EXPECT_EQ(0, AppLoop_DestroyWindow(w.get()));
        }).join();
        EXPECT_EQ(1, AppLoop_IsWindow(w.get()));
        // The refusal must come before the procedure is called: a refused destroy sends no
        // WM_DESTROY. The successful one below sends exactly one, and ScopedWindow then finds the
        // window gone and does nothing.
        EXPECT_EQ(0u, rec.Count(APPLOOP_WM_DESTROY));
        EXPECT_EQ(1, AppLoop_DestroyWindow(w.get()));
        EXPECT_EQ(1u, rec.Count(APPLOOP_WM_DESTROY));
    });
}

TEST(AppLoopWindow, DestroySendsWmDestroyThenDropsEverythingForTheWindow) {
    ScopedClass cls("destroy");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        AppLoopWindow w = AppLoop_CreateWindow(cls.name());
        ASSERT_NE(nullptr, w);
        AppLoop_SetUserData(w, reinterpret_cast<intptr_t>(&rec));

        // Starts at -1, which neither IsWindow nor DestroyWindow is expected to return, so a
        // handler that did not run cannot pass for one that saw 0 or 1.
        int validDuringDestroy = -1;
        intptr_t userDataDuringDestroy = 0;
        int reentrantDestroy = -1;
        // Runs inside DestroyWindow. The window must still be usable at that point, with its user
        // data in place, and a second destroy from here must return 0 instead of sending
        // WM_DESTROY again without end.
        rec.onMessage = [&](AppLoopWindow win, const Call& c) -> intptr_t {
            if (c.message == APPLOOP_WM_DESTROY) {
                validDuringDestroy = AppLoop_IsWindow(win);
                userDataDuringDestroy = AppLoop_GetUserData(win);
                reentrantDestroy = AppLoop_DestroyWindow(win);
            }
            return 0;
        };

        ASSERT_EQ(1, AppLoop_PostMessage(w, APPLOOP_WM_USER + 1, 0, 0));
        ASSERT_EQ(1, AppLoop_PostMessage(w, APPLOOP_WM_USER + 2, 0, 0));
        ASSERT_EQ(1, AppLoop_PostMessage(w, APPLOOP_WM_USER + 3, 0, 0));
        ASSERT_EQ(1u, AppLoop_SetTimer(w, 1, 10));
        AppLoopMsg retrieved;
        // Takes the first of the three messages out of the queue. At the destroy there is then one
        // message in the host's hands, two still queued and one timer due, and none of the four
        // may reach the procedure.
        ASSERT_EQ(1, AppLoop_PeekMessage(&retrieved, 1));
        std::this_thread::sleep_for(40ms);  // the timer is due as well

        EXPECT_EQ(1, AppLoop_DestroyWindow(w));
        EXPECT_EQ(1, validDuringDestroy);
        EXPECT_EQ(reinterpret_cast<intptr_t>(&rec), userDataDuringDestroy);
        EXPECT_EQ(0, reentrantDestroy);

        EXPECT_EQ(0, AppLoop_IsWindow(w));
        EXPECT_EQ(0, AppLoop_DispatchMessage(&retrieved)) << "retrieved before the destroy";
        AppLoopMsg msg;
        EXPECT_EQ(0, AppLoop_PeekMessage(&msg, 1)) << "queued messages and the timer are gone";
        // The wake-up state must be cleared with the queue; a descriptor that stayed readable
        // would make a host's poll loop spin with nothing to fetch.
        EXPECT_FALSE(Readable(AppLoop_GetEventFd(), 0));
        EXPECT_EQ(0, AppLoop_DestroyWindow(w));

        const auto calls = rec.Snapshot();
        ASSERT_EQ(1u, calls.size()) << "only WM_DESTROY ever reached the procedure";
        EXPECT_EQ(uint32_t(APPLOOP_WM_DESTROY), calls[0].message);
        EXPECT_EQ(std::this_thread::get_id(), calls[0].thread);
    });
}

// A window's procedure and its class's are replaced separately, from any
// thread; the class's only reaches windows made later.
TEST(AppLoopWindow, ProceduresAreReplacedFromAnyThread) {
    ScopedClass cls("procs");
    ASSERT_TRUE(cls.registered());
    EXPECT_EQ(RecordingProc, AppLoop_GetClassProc(cls.name()));
    EXPECT_EQ(nullptr, AppLoop_GetClassProc(UniqueClassName("never-registered").c_str()));
    EXPECT_EQ(nullptr, AppLoop_GetClassProc(nullptr));
    OnFreshThread([&] {
        Recorder rec;
        ScopedWindow a(cls, &rec);
        ASSERT_NE(nullptr, a.get());
        EXPECT_EQ(RecordingProc, AppLoop_GetWindowProc(a.get()));
        // Null is returned on refusal, while a successful call returns the procedure it replaced,
        // so the result alone tells the two apart.
        EXPECT_EQ(nullptr, AppLoop_SetWindowProc(a.get(), nullptr));
        EXPECT_EQ(nullptr, AppLoop_SetClassProc(a.get(), nullptr));
        EXPECT_EQ(RecordingProc, AppLoop_GetWindowProc(a.get())) << "a null procedure changes nothing";

        // Queued before the replacement, dispatched after it.
        ASSERT_EQ(1, AppLoop_PostMessage(a.get(), APPLOOP_WM_USER, 1, 0));
        // Both replacements are made by a thread that does not own the window, and each returns
        // the previous procedure. SetClassProc takes a window only to find its class: the window
        // keeps OtherProc.
        std::thread([&] {
            EXPECT_EQ(RecordingProc, AppLoop_SetWindowProc(a.get(), OtherProc));
            EXPECT_EQ(RecordingProc, AppLoop_SetClassProc(a.get(), AppLoop_DefWindowProc));
        }).join();
        EXPECT_EQ(OtherProc, AppLoop_GetWindowProc(a.get()));
        EXPECT_EQ(AppLoop_DefWindowProc, AppLoop_GetClassProc(cls.name()));
        // Dispatches the message with wParam 1. The procedure is chosen at dispatch and not at
        // posting, so it goes to OtherProc and the recorder stays empty.
        PumpFor(20ms);

        ScopedWindow b(cls, &rec);
        ASSERT_NE(nullptr, b.get());
        EXPECT_EQ(AppLoop_DefWindowProc, AppLoop_GetWindowProc(b.get())) << "the class's new procedure";
        // The same in the other direction: posted while b still has the default procedure, but
        // dispatched after the switch to RecordingProc, so this one is recorded with wParam 2.
        ASSERT_EQ(1, AppLoop_PostMessage(b.get(), APPLOOP_WM_USER, 2, 0));
        EXPECT_EQ(AppLoop_DefWindowProc, AppLoop_SetWindowProc(b.get(), RecordingProc));
        EXPECT_EQ(OtherProc, AppLoop_GetWindowProc(a.get())) << "per window";
        PumpFor(20ms);
        // WM_DESTROY follows the current procedures as well: a's goes to OtherProc unrecorded, b's
        // becomes the second and last recorded call.
        EXPECT_EQ(1, AppLoop_DestroyWindow(a.get()));
        EXPECT_EQ(1, AppLoop_DestroyWindow(b.get()));

        const auto calls = rec.Snapshot();
        ASSERT_EQ(2u, calls.size()) << "b's only: a's message and WM_DESTROY went to OtherProc";
        EXPECT_EQ(uint32_t(APPLOOP_WM_USER), calls[0].message);
        EXPECT_EQ(2u, calls[0].wParam);
        EXPECT_EQ(uint32_t(APPLOOP_WM_DESTROY), calls[1].message);
    });
}

// A class's data, like Win32's class extra bytes: 0 when registered, set
// through any window of the class from any thread, read by name, and gone
// with the class, so that a class registered again under the name starts
// at 0.
TEST(AppLoopWindow, ClassDataIsOnePerClassAndEndsWithIt) {
    // Registered by hand and not through ScopedClass, because the test removes the class and
    // registers the same name again halfway through.
    const std::u16string name = UniqueClassName("class-data");
    ASSERT_EQ(1, AppLoop_RegisterClass(name.c_str(), RecordingProc));
    ScopedClass other("class-data-other");
    ASSERT_TRUE(other.registered());
    EXPECT_EQ(0, AppLoop_GetClassData(name.c_str()));
    EXPECT_EQ(0, AppLoop_GetClassData(UniqueClassName("never-registered").c_str()));
    EXPECT_EQ(0, AppLoop_GetClassData(nullptr));
    EXPECT_EQ(0, AppLoop_SetClassData(nullptr, 5));
    OnFreshThread([&] {
        AppLoopWindow a = AppLoop_CreateWindow(name.c_str());
        AppLoopWindow b = AppLoop_CreateWindow(name.c_str());
        AppLoopWindow c = AppLoop_CreateWindow(other.name());
        ASSERT_TRUE(a && b && c);
        // SetClassData returns the old value, so the sequence is 0, then -42 set through a on
        // another thread, then 7 set through b. Getting -42 back through b shows that both windows
        // reach the same slot.
        std::thread([&] { EXPECT_EQ(0, AppLoop_SetClassData(a, -42)); }).join();
        EXPECT_EQ(-42, AppLoop_GetClassData(name.c_str()));
        EXPECT_EQ(-42, AppLoop_SetClassData(b, 7)) << "one value for every window of the class";
        EXPECT_EQ(0, AppLoop_GetClassData(other.name())) << "per class";
        EXPECT_EQ(1, AppLoop_DestroyWindow(a));
        EXPECT_EQ(1, AppLoop_DestroyWindow(b));
        EXPECT_EQ(1, AppLoop_DestroyWindow(c));
        EXPECT_EQ(0, AppLoop_SetClassData(a, 9)) << "no window, no class to reach";
    });
    // Reading 7 also shows that the attempt to store 9 through the destroyed window changed
    // nothing.
    EXPECT_EQ(7, AppLoop_GetClassData(name.c_str())) << "the class outlives its windows";
    ASSERT_EQ(1, AppLoop_UnregisterClass(name.c_str()));
    EXPECT_EQ(0, AppLoop_GetClassData(name.c_str()));
    ASSERT_EQ(1, AppLoop_RegisterClass(name.c_str(), RecordingProc));
    EXPECT_EQ(0, AppLoop_GetClassData(name.c_str())) << "registered again, the class starts afresh";
    EXPECT_EQ(1, AppLoop_UnregisterClass(name.c_str()));
}

// WM_CLOSE's default handling destroys the window where its messages are
// dispatched: a close posted from anywhere ends it on its own thread.
TEST(AppLoopWindow, DefaultCloseDestroysTheWindowOnItsOwnThread) {
    ScopedClass cls("close");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        // Hands each message on to the default procedure after RecordingProc has logged it, so
        // WM_CLOSE gets its default handling and the record still shows the order.
        rec.onMessage = [](AppLoopWindow w, const Call& c) {
            return AppLoop_DefWindowProc(w, c.message, c.wParam, c.lParam);
        };
        AppLoopWindow w = AppLoop_CreateWindow(cls.name());
        ASSERT_NE(nullptr, w);
        AppLoop_SetUserData(w, reinterpret_cast<intptr_t>(&rec));
        std::thread([&] {
            // Called directly and not dispatched, so it bypasses RecordingProc and adds no record.
            // The post two lines below is what finally closes the window.
            EXPECT_EQ(0, AppLoop_DefWindowProc(w, APPLOOP_WM_CLOSE, 0, 0));
            EXPECT_EQ(1, AppLoop_IsWindow(w)) << "not on another thread";
            EXPECT_EQ(1, AppLoop_PostMessage(w, APPLOOP_WM_CLOSE, 0, 0));
        }).join();
        EXPECT_EQ(1, AppLoop_IsWindow(w)) << "until its thread dispatches";
        EXPECT_EQ(0, AppLoop_UnregisterClass(cls.name()));
        EXPECT_TRUE(PumpUntil([&] { return !AppLoop_IsWindow(w); }, 2s));
        const auto calls = rec.Snapshot();
        // The close is logged before its handler runs, and the destroy is sent from within that
        // handler, so WM_CLOSE comes first although its call ends last.
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ(uint32_t(APPLOOP_WM_CLOSE), calls[0].message);
        EXPECT_EQ(uint32_t(APPLOOP_WM_DESTROY), calls[1].message);
        EXPECT_EQ(std::this_thread::get_id(), calls[1].thread);
        EXPECT_EQ(0, AppLoop_DefWindowProc(nullptr, APPLOOP_WM_CLOSE, 0, 0));
    });
}

// The windows of a class in the order they were made, on every thread.
TEST(AppLoopWindow, FindWindowWalksAClassInCreationOrder) {
    ScopedClass a("find-a"), b("find-b");
    ASSERT_TRUE(a.registered() && b.registered());
    // With a null second argument the search starts at the beginning of the class. A class without
    // windows, a null name and an unknown name all give null.
    EXPECT_EQ(nullptr, AppLoop_FindWindow(a.name(), nullptr));
    EXPECT_EQ(nullptr, AppLoop_FindWindow(nullptr, nullptr));
    EXPECT_EQ(nullptr, AppLoop_FindWindow(UniqueClassName("find-none").c_str(), nullptr));
    OnFreshThread([&] {
        ScopedWindow a1(a, nullptr), b1(b, nullptr);
        // made keeps the main thread from creating a3 before a2 exists, and done keeps a2 alive
        // until the walk is over. Without them the expected order a1, a2, a3 would depend on
        // scheduling.
        std::promise<AppLoopWindow> made;
        std::promise<void> done;
        std::thread other([&] {
            AppLoopWindow w = AppLoop_CreateWindow(a.name());
            made.set_value(w);
            done.get_future().wait();
            AppLoop_DestroyWindow(w);
        });
        const AppLoopWindow a2 = made.get_future().get();
        ScopedWindow a3(a, nullptr);
        ASSERT_TRUE(a1.get() && b1.get() && a2 && a3.get());

        // Each result is passed back in as the place to continue from: null leads to a1, a1 to a2,
        // a2 to a3, and a3 to null. b1 was made in between and must not appear in the walk of the
        // other class.
        EXPECT_EQ(a1.get(), AppLoop_FindWindow(a.name(), nullptr));
        EXPECT_EQ(a2, AppLoop_FindWindow(a.name(), a1.get())) << "another thread's window too";
        EXPECT_EQ(a3.get(), AppLoop_FindWindow(a.name(), a2));
        EXPECT_EQ(nullptr, AppLoop_FindWindow(a.name(), a3.get()));
        EXPECT_EQ(b1.get(), AppLoop_FindWindow(b.name(), nullptr));
        EXPECT_EQ(nullptr, AppLoop_FindWindow(b.name(), b1.get()));
        done.set_value();
        other.join();
        EXPECT_EQ(a3.get(), AppLoop_FindWindow(a.name(), a1.get())) << "a2 ended with its thread";
        EXPECT_EQ(a3.get(), AppLoop_FindWindow(a.name(), a2)) << "a stale window still marks a place";
    });
}

TEST(AppLoopWindow, DispatchRunsOnlyOnTheOwnerThread) {
    ScopedClass cls("dispatch-owner");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        // Doubles wParam, so 21 comes back as 42. A non-zero result is needed to tell a procedure
        // that ran from a dispatch that was refused with 0.
        rec.onMessage = [](AppLoopWindow, const Call& c) -> intptr_t { return intptr_t(c.wParam) * 2; };
        ScopedWindow w(cls, &rec);
        ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER, 21, 0));
        AppLoopMsg msg;
        ASSERT_EQ(1, AppLoop_PeekMessage(&msg, 1));

        // GetEventFd gives this thread a queue of its own, so the refusal is due to ownership and
        // not to the lack of a queue.
        std::thread([&] {
            AppLoop_GetEventFd();
            EXPECT_EQ(0, AppLoop_DispatchMessage(&msg));
        }).join();
        EXPECT_EQ(0u, rec.Total());

        // The refused attempt did not use the message up: the same copy can still be dispatched by
        // the owner.
        EXPECT_EQ(42, AppLoop_DispatchMessage(&msg));
        const auto calls = rec.Snapshot();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(std::this_thread::get_id(), calls[0].thread);
    });
}

TEST(AppLoopWindow, ExceptionFromAProcedureDoesNotEscape) {
    ScopedClass cls("throwing");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        rec.onMessage = [](AppLoopWindow, const Call&) -> intptr_t { throw std::runtime_error("proc"); };
        ScopedWindow w(cls, &rec);
        ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER, 0, 0));
        AppLoopMsg msg;
        ASSERT_EQ(1, AppLoop_PeekMessage(&msg, 1));
        EXPECT_EQ(0, AppLoop_DispatchMessage(&msg));
        EXPECT_EQ(1, AppLoop_DestroyWindow(w.get())) << "a throwing WM_DESTROY still destroys";
        EXPECT_EQ(0, AppLoop_IsWindow(w.get()));
        // RecordingProc logs before it calls the handler, so both throwing calls are counted: the
        // posted message and WM_DESTROY.
        EXPECT_EQ(2u, rec.Total());
    });
}

// ---------------------------------------------------------------------------
// Posting and quitting

TEST(AppLoopPost, MessagesArriveInPostingOrder) {
    ScopedClass cls("order");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        // No recorder is needed, because the messages are retrieved and compared here without
        // being dispatched.
        ScopedWindow w(cls, nullptr);
        constexpr int kCount = 100;
        // Three message numbers take turns, so a queue that grouped or sorted by message would be
        // caught. For i = 5 the entry is APPLOOP_WM_USER + 2 with wParam 5 and lParam -5; the
        // negative value also checks that the sign survives.
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER + uint32_t(i % 3), uintptr_t(i), -i));

        AppLoopMsg peeked;
        for (int pass = 0; pass < 2; ++pass) {
            // The second argument says whether to remove the message. With 0, both passes must see
            // entry 0, and the loop below still has to find all 100.
            ASSERT_EQ(1, AppLoop_PeekMessage(&peeked, 0));
            EXPECT_EQ(0u, peeked.wParam) << "peeking without removal leaves the head in place";
        }
        for (int i = 0; i < kCount; ++i) {
            AppLoopMsg msg;
            ASSERT_EQ(1, AppLoop_GetMessage(&msg));
            EXPECT_EQ(w.get(), msg.window);
            EXPECT_EQ(APPLOOP_WM_USER + uint32_t(i % 3), msg.message);
            EXPECT_EQ(uintptr_t(i), msg.wParam);
            EXPECT_EQ(-i, msg.lParam);
        }
        AppLoopMsg msg;
        EXPECT_EQ(0, AppLoop_PeekMessage(&msg, 1));
    });
}

TEST(AppLoopPost, NullAndDefaultArguments) {
    // The error result is -1 because 0 already means that a quit was retrieved. Loops that test
    // for a result above 0 stop on either.
    EXPECT_EQ(-1, AppLoop_GetMessage(nullptr));
    EXPECT_EQ(0, AppLoop_PeekMessage(nullptr, 1));
    EXPECT_EQ(0, AppLoop_DispatchMessage(nullptr));
    EXPECT_EQ(0, AppLoop_DefWindowProc(nullptr, APPLOOP_WM_USER, 1, 2));
}

TEST(AppLoopPost, ConcurrentSendersKeepTheirOwnOrder) {
    ScopedClass cls("senders");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        ScopedWindow w(cls, &rec);
        // Four senders with 2000 messages each make 8000. wParam carries the sender and lParam its
        // sequence number, so each sender's stream can be checked separately however they
        // interleave.
        constexpr int kSenders = 4;
        constexpr int kEach = 2000;
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                for (int i = 0; i < kEach; ++i)
                    ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER, uintptr_t(s), i));
            });
        // The owner pumps while the senders are still posting, so adding to the queue and removing
        // from it happen at the same time.
        const bool all = PumpUntil([&] { return rec.Total() == size_t(kSenders * kEach); }, 30s);
        // Joined before the assertion, which would otherwise return from the body with running
        // threads whose destructors end the process.
        for (auto& t : senders)
            t.join();
        ASSERT_TRUE(all) << rec.Total() << " received";

        // next[s] is the sequence number expected next from sender s. If sender 2 has delivered 0
        // and 1, its next message must carry 2; a lost, repeated or swapped message breaks the
        // match. The order between senders is left open.
        std::vector<intptr_t> next(kSenders, 0);
        for (const Call& c : rec.Snapshot()) {
            ASSERT_LT(c.wParam, uintptr_t(kSenders));
            ASSERT_EQ(next[c.wParam], c.lParam) << "sender " << c.wParam;
            ++next[c.wParam];
        }
    });
}

TEST(AppLoopPost, QuitComesAfterPostedMessagesAndBeforeTimers) {
    ScopedClass cls("quit-order");
    ASSERT_TRUE(cls.registered());
    // Zero and a negative code are included because the code travels in the unsigned wParam: -3
    // must come back as -3, and an exit code of 0 must still count as a quit.
    for (int code : {7, 0, -3}) {
        SCOPED_TRACE(code);
        OnFreshThread([&] {
            ScopedWindow w(cls, nullptr);
            ASSERT_EQ(1u, AppLoop_SetTimer(w.get(), 1, 10));
            // Lets the 10 ms timer fall due before anything is posted, so the tick is the oldest
            // of the pending items and still has to come last.
            std::this_thread::sleep_for(40ms);
            ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER + 1, 0, 0));
            AppLoop_PostQuitMessage(code);
            // Posted after the quit and yet expected before it: the quit waits until the posted
            // messages are gone and does not take a place in line.
            ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER + 2, 0, 0));

            AppLoopMsg msg;
            ASSERT_EQ(1, AppLoop_GetMessage(&msg));
            EXPECT_EQ(APPLOOP_WM_USER + 1u, msg.message);
            ASSERT_EQ(1, AppLoop_GetMessage(&msg));
            EXPECT_EQ(APPLOOP_WM_USER + 2u, msg.message);

            for (int pass = 0; pass < 2; ++pass) {
                ASSERT_EQ(1, AppLoop_PeekMessage(&msg, 0));
                EXPECT_EQ(uint32_t(APPLOOP_WM_QUIT), msg.message) << "peeking leaves the quit pending";
            }
            ASSERT_EQ(0, AppLoop_GetMessage(&msg));
            EXPECT_EQ(uint32_t(APPLOOP_WM_QUIT), msg.message);
            EXPECT_EQ(nullptr, msg.window);
            // The signed cast first restores the sign that wParam cannot show, then int brings the
            // value back to the type PostQuitMessage took.
            EXPECT_EQ(code, int(intptr_t(msg.wParam)));

            ASSERT_EQ(1, AppLoop_GetMessage(&msg)) << "the quit is consumed; the due tick follows";
            EXPECT_EQ(uint32_t(APPLOOP_WM_TIMER), msg.message);
        });
    }
}

TEST(AppLoopPost, QuitFromAProcedureEndsABlockedLoop) {
    ScopedClass cls("quit-blocked");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        // The message's wParam becomes the exit code, so the 5 posted by the other thread has to
        // travel through the procedure and come out in the final WM_QUIT.
        rec.onMessage = [](AppLoopWindow, const Call& c) -> intptr_t {
            if (c.message == APPLOOP_WM_USER)
                AppLoop_PostQuitMessage(int(c.wParam));
            return 0;
        };
        ScopedWindow w(cls, &rec);
        Watchdog watchdog(w.get(), 20s);
        std::thread poster([&] {
            std::this_thread::sleep_for(100ms);  // let the owner block first
            AppLoop_PostMessage(w.get(), APPLOOP_WM_USER, 5, 0);
        });
        AppLoopMsg msg;
        int rc;
        while ((rc = AppLoop_GetMessage(&msg)) > 0 && rec.Count(kTimeoutMsg) == 0)
            AppLoop_DispatchMessage(&msg);
        poster.join();
        EXPECT_EQ(0, rc);
        // When GetMessage returns 0 it has still filled in msg, which holds the quit and its exit
        // code, not the last ordinary message.
        EXPECT_EQ(5u, msg.wParam);
        EXPECT_EQ(0u, rec.Count(kTimeoutMsg));
    });
}

// ---------------------------------------------------------------------------
// Timers

TEST(AppLoopTimer, TicksArriveAboutOncePerPeriod) {
    ScopedClass cls("period");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        ScopedWindow w(cls, &rec);
        constexpr auto kPeriod = 100ms;
        // Read before SetTimer. The timer cannot have started earlier than this, so the lower
        // bounds below hold whatever the scheduling.
        const auto armed = Clock::now();
        ASSERT_EQ(77u, AppLoop_SetTimer(w.get(), 77, uint32_t(kPeriod.count())));
        PumpFor(1s);
        const auto elapsed = Clock::now() - armed;

        const auto calls = rec.Snapshot();
        // The two bounds are uneven on purpose. Late ticks are normal on a busy machine, so 3 of
        // about 10 will do; early ticks are wrong, so n ticks must not take less than n periods.
        EXPECT_GE(calls.size(), 3u) << "a 100 ms timer pumped for a second";
        EXPECT_LE(calls.size() * kPeriod, elapsed) << "ticks came faster than the period";
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(uint32_t(APPLOOP_WM_TIMER), calls[i].message);
            EXPECT_EQ(77u, calls[i].wParam);
            EXPECT_EQ(0, calls[i].lParam);
            EXPECT_EQ(std::this_thread::get_id(), calls[i].thread);
            // Tick i may not come before i + 1 full periods have passed: the third one, i = 2, not
            // before 300 ms after arming.
            EXPECT_GE(calls[i].when - armed, (i + 1) * kPeriod);
        }
    });
}

TEST(AppLoopTimer, RearmingRestartsTheTimer) {
    ScopedClass cls("rearm");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        ScopedWindow w(cls, &rec);
        constexpr auto kPeriod = 300ms;
        ASSERT_EQ(1u, AppLoop_SetTimer(w.get(), 1, uint32_t(kPeriod.count())));
        // Half a period, 150 ms, passes before the second arming. Had the first arming still
        // counted, the tick would come about 150 ms after rearmed, well short of the 300 ms
        // required.
        std::this_thread::sleep_for(kPeriod / 2);
        const auto rearmed = Clock::now();
        ASSERT_EQ(1u, AppLoop_SetTimer(w.get(), 1, uint32_t(kPeriod.count())));
        ASSERT_TRUE(PumpUntil([&] { return rec.Total() >= 1; }, 10s));
        EXPECT_GE(rec.Snapshot()[0].when - rearmed, kPeriod) << "the first arming still counted";

        // Re-arming with a new period replaces the old one rather than adding a timer.
        ASSERT_EQ(2u, AppLoop_SetTimer(w.get(), 2, 600000));
        // The id is first given a period of ten minutes, then 20 ms. The kill loop below checks
        // the replacement: one kill removes the id, and a second one finds no leftover timer under
        // it.
        ASSERT_EQ(2u, AppLoop_SetTimer(w.get(), 2, 20));
        // Counts the ticks of both timers together, including the one that timer 1 has already
        // delivered.
        EXPECT_TRUE(PumpUntil([&] { return rec.Count(APPLOOP_WM_TIMER) >= 3; }, 10s));
        for (uintptr_t id : {uintptr_t(1), uintptr_t(2)}) {
            EXPECT_EQ(1, AppLoop_KillTimer(w.get(), id));
            EXPECT_EQ(0, AppLoop_KillTimer(w.get(), id)) << "only one timer per id";
        }
    });
}

TEST(AppLoopTimer, SetTimerArguments) {
    ScopedClass cls("timer-args");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        ScopedWindow w(cls, &rec);
        // SetTimer reports failure as 0, so 0 could not be told from a successful result if it
        // were a valid id.
        EXPECT_EQ(0u, AppLoop_SetTimer(w.get(), 0, 10)) << "id 0 is reserved";
        EXPECT_EQ(0, AppLoop_KillTimer(w.get(), 0));
        EXPECT_EQ(0, AppLoop_KillTimer(w.get(), 12)) << "never armed";

        // The largest possible id must come back unchanged, with no bits lost on the way. Its
        // ten-minute period keeps it from ticking during the test.
        const uintptr_t bigId = ~uintptr_t(0);
        EXPECT_EQ(bigId, AppLoop_SetTimer(w.get(), bigId, 600000));
        EXPECT_EQ(1, AppLoop_KillTimer(w.get(), bigId));

        // A zero period is raised to the 10 ms minimum, not a busy loop.
        const auto armed = Clock::now();
        ASSERT_EQ(3u, AppLoop_SetTimer(w.get(), 3, 0));
        ASSERT_TRUE(PumpUntil([&] { return rec.Count(APPLOOP_WM_TIMER) >= 5; }, 10s));
        // Five ticks at the 10 ms minimum need at least 50 ms. There is no upper bound, since a
        // loaded machine may take longer.
        EXPECT_GE(Clock::now() - armed, 5 * 10ms);
        EXPECT_EQ(1, AppLoop_KillTimer(w.get(), 3));
    });
}

TEST(AppLoopTimer, KillTimerSuppressesTicksAlreadyDue) {
    ScopedClass cls("kill");
    ASSERT_TRUE(cls.registered());
    // Due means the period has passed but the host has not asked for the tick; Retrieved means the
    // host already holds it as a message and has yet to dispatch it.
    enum class Stage { Due, Retrieved };
    const struct Case {
        const char* what;
        Stage stage;
        bool kill;
        bool fromOtherThread;
        size_t expectDispatched;
    } cases[] = {
        {"due, killed by owner", Stage::Due, true, false, 0},
        {"retrieved, killed by owner", Stage::Retrieved, true, false, 0},
        {"retrieved, not killed", Stage::Retrieved, false, false, 1},
        // Refused: the tick comes all the same.
        {"retrieved, another thread's kill refused", Stage::Retrieved, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnFreshThread([&] {
            Recorder rec;
            ScopedWindow w(cls, &rec);
            ASSERT_EQ(5u, AppLoop_SetTimer(w.get(), 5, 10));
            // Six periods, so a tick is certainly due before the kill.
            std::this_thread::sleep_for(60ms);
            AppLoopMsg tick{};
            if (c.stage == Stage::Retrieved) {
                ASSERT_EQ(1, AppLoop_PeekMessage(&tick, 1));
                ASSERT_EQ(uint32_t(APPLOOP_WM_TIMER), tick.message);
            }
            if (c.kill) {
                EXPECT_EQ(1, AppLoop_KillTimer(w.get(), 5));
            }
            if (c.fromOtherThread)
                std::thread([&] { EXPECT_EQ(0, AppLoop_KillTimer(w.get(), 5)); }).join();
            if (c.stage == Stage::Retrieved)
                AppLoop_DispatchMessage(&tick);
            // After a kill nothing may be left over: no message to fetch, no readable descriptor,
            // no tick during another ten periods, and no timer for a second kill to find.
            if (c.kill) {
                AppLoopMsg msg;
                EXPECT_EQ(0, AppLoop_PeekMessage(&msg, 1));
                EXPECT_FALSE(Readable(AppLoop_GetEventFd(), 0));
                PumpFor(100ms);
                EXPECT_EQ(0, AppLoop_KillTimer(w.get(), 5));
            }
            // One in the cases without a kill, not more: further ticks may be due by then, but
            // nothing retrieves them before the count.
            EXPECT_EQ(c.expectDispatched, rec.Count(APPLOOP_WM_TIMER));
        });
    }
}

// Win32's rule for timers, held strictly: only the window's own thread sets
// or kills them. Another thread, with a queue of its own or without, gets 0
// and changes nothing: no timer is made, a running one keeps ticking, and
// the owner can still kill it.
TEST(AppLoopTimer, OnlyTheWindowsOwnThreadSetsOrKillsItsTimers) {
    ScopedClass cls("foreign-timer");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        ScopedWindow w(cls, &rec);
        ASSERT_NE(nullptr, w.get());
        ASSERT_EQ(1u, AppLoop_SetTimer(w.get(), 1, 10));
        for (const bool ownQueue : {false, true}) {
            SCOPED_TRACE(ownQueue ? "a thread with a queue" : "a thread without a queue");
            std::thread([&] {
                if (ownQueue)
                    AppLoop_GetEventFd();
                EXPECT_EQ(0u, AppLoop_SetTimer(w.get(), 2, 10));
                // Had this been accepted, timer 1 would stay silent for ten minutes, and the pump
                // below would not see a single tick.
                EXPECT_EQ(0u, AppLoop_SetTimer(w.get(), 1, 600000)) << "no restart either";
                EXPECT_EQ(0, AppLoop_KillTimer(w.get(), 1));
            }).join();
        }
        PumpFor(100ms);
        const auto calls = rec.Snapshot();
        EXPECT_GE(calls.size(), 1u) << "timer 1 neither killed nor restarted with its long period";
        for (const Call& c : calls) {
            EXPECT_EQ(uint32_t(APPLOOP_WM_TIMER), c.message);
            EXPECT_EQ(1u, c.wParam) << "timer 2 was never made";
        }
        // Asks from the owner's side as well: 0 shows that timer 2 does not exist, and the 1 on
        // the next line that timer 1 survived the foreign kill.
        EXPECT_EQ(0, AppLoop_KillTimer(w.get(), 2));
        EXPECT_EQ(1, AppLoop_KillTimer(w.get(), 1));
    });
}

// However a tick was retrieved, and however many copies of it the host
// holds, none reaches the procedure once its timer was killed or armed
// again.  Timer ids are per window: the same id on another window is a timer
// of its own.
TEST(AppLoopTimer, ATickRetrievedBeforeAKillOrRestartIsNotDispatched) {
    ScopedClass cls("retrieved-tick");
    ASSERT_TRUE(cls.registered());
    // The ways a host can come to hold a tick. The last one matters most: peeking without removal
    // and then getting leaves two copies of the same tick.
    enum class Retrieval { PeekKeeping, PeekRemoving, Get, PeekKeepingThenGet };
    // What happens to the timer between retrieval and dispatch. Both tables are crossed, so four
    // retrievals and six changes make 24 runs, each on a thread of its own.
    enum class Change { None, Kill, KillFromAnotherThread, KillAndArmAgain, ArmAgain, KillOtherWindowsTimer };
    const struct Retrieved {
        const char* what;
        Retrieval how;
    } retrievals[] = {
        {"peeked, left queued", Retrieval::PeekKeeping},
        {"peeked and removed", Retrieval::PeekRemoving},
        {"got", Retrieval::Get},
        {"peeked, then got: two copies", Retrieval::PeekKeepingThenGet},
    };
    const struct Changed {
        const char* what;
        Change change;
        bool dispatched;
    } changes[] = {
        {"timer left alone", Change::None, true},
        {"killed", Change::Kill, false},
        {"a kill from another thread refused", Change::KillFromAnotherThread, true},
        {"killed and armed again", Change::KillAndArmAgain, false},
        {"armed again", Change::ArmAgain, false},
        {"same id killed on another window", Change::KillOtherWindowsTimer, true},
    };
    constexpr uintptr_t kId = 5;
    // Returned by the procedure when it runs. It is not 0, so the result of DispatchMessage shows
    // by itself whether the tick was delivered or dropped.
    constexpr intptr_t kHandled = 7;
    for (const Retrieved& r : retrievals) {
        for (const Changed& c : changes) {
            SCOPED_TRACE(std::string(r.what) + ", " + c.what);
            OnFreshThread([&] {
                Recorder rec, otherRec;
                rec.onMessage = [](AppLoopWindow, const Call&) -> intptr_t { return kHandled; };
                ScopedWindow w(cls, &rec), other(cls, &otherRec);
                ASSERT_EQ(kId, AppLoop_SetTimer(w.get(), kId, 10));
                // The same id on a second window with a ten-minute period: it exists, so it can be
                // killed, but it does not tick, and otherRec must stay empty.
                ASSERT_EQ(kId, AppLoop_SetTimer(other.get(), kId, 600000));
                std::this_thread::sleep_for(40ms);

                std::vector<AppLoopMsg> copies(1);
                if (r.how == Retrieval::PeekKeeping || r.how == Retrieval::PeekKeepingThenGet)
                    ASSERT_EQ(1, AppLoop_PeekMessage(&copies[0], 0));
                else if (r.how == Retrieval::PeekRemoving)
                    ASSERT_EQ(1, AppLoop_PeekMessage(&copies[0], 1));
                else
                    ASSERT_EQ(1, AppLoop_GetMessage(&copies[0]));
                // The peek left the tick in place, so GetMessage returns at once with a second
                // copy and does not block.
                if (r.how == Retrieval::PeekKeepingThenGet) {
                    copies.emplace_back();
                    ASSERT_EQ(1, AppLoop_GetMessage(&copies[1]));
                }
                // Makes sure that what was retrieved is a tick of this window's timer, before the
                // result of dispatching it is judged.
                for (const AppLoopMsg& m : copies) {
                    ASSERT_EQ(uint32_t(APPLOOP_WM_TIMER), m.message);
                    ASSERT_EQ(w.get(), m.window);
                    ASSERT_EQ(kId, m.wParam);
                }

                switch (c.change) {
                case Change::None:
                    break;
                case Change::Kill:
                    EXPECT_EQ(1, AppLoop_KillTimer(w.get(), kId));
                    break;
                case Change::KillFromAnotherThread: {
                    int killed = -1;
                    // The result is carried out in a local and compared on the test's own thread.
                    // It starts at -1 so that 0 must have come from the call.
                    std::thread([&] { killed = AppLoop_KillTimer(w.get(), kId); }).join();
                    EXPECT_EQ(0, killed);
                    break;
                }
                // The id exists again when the old tick is dispatched, so asking merely whether a
                // timer with that id is running would let it through. The tick must be tied to the
                // arming it came from. The new period of ten minutes adds no tick of its own.
                case Change::KillAndArmAgain:
                    EXPECT_EQ(1, AppLoop_KillTimer(w.get(), kId));
                    EXPECT_EQ(kId, AppLoop_SetTimer(w.get(), kId, 600000));
                    break;
                case Change::ArmAgain:
                    EXPECT_EQ(kId, AppLoop_SetTimer(w.get(), kId, 600000));
                    break;
                case Change::KillOtherWindowsTimer:
                    EXPECT_EQ(1, AppLoop_KillTimer(other.get(), kId));
                    break;
                }

                // Every copy is treated alike: with two copies and no effective kill both return
                // 7, so dispatching the first does not use up the second.
                for (const AppLoopMsg& m : copies)
                    EXPECT_EQ(c.dispatched ? kHandled : 0, AppLoop_DispatchMessage(&m));
                const auto calls = rec.Snapshot();
                ASSERT_EQ(c.dispatched ? copies.size() : 0u, calls.size());
                for (const Call& call : calls) {
                    EXPECT_EQ(uint32_t(APPLOOP_WM_TIMER), call.message);
                    EXPECT_EQ(kId, call.wParam);
                    // The checks on the retrieved copies leave lParam out; what is fixed here is
                    // the value the procedure is given, which has to be 0.
                    EXPECT_EQ(0, call.lParam) << "the procedure sees no token";
                }
                EXPECT_EQ(0u, otherRec.Total());
            });
        }
    }
}

// A WM_TIMER that the host posts itself is no tick of a timer: with lParam 0
// it is dispatched like any message, with or without a timer of that id.
TEST(AppLoopTimer, AHostsOwnTimerMessageIsDispatchedAsPosted) {
    ScopedClass cls("posted-timer");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        ScopedWindow w(cls, &rec);
        ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_TIMER, 9, 0));
        ASSERT_EQ(9u, AppLoop_SetTimer(w.get(), 9, 600000));
        // Arming and killing a timer with the same id must not sweep out the message posted
        // earlier: a kill drops the timer's own ticks and not what the host has posted.
        ASSERT_EQ(1, AppLoop_KillTimer(w.get(), 9));
        AppLoopMsg msg;
        ASSERT_EQ(1, AppLoop_PeekMessage(&msg, 1));
        AppLoop_DispatchMessage(&msg);
        // Built by hand and never queued, with an id no timer had. It must reach the procedure
        // too, after the posted one.
        const AppLoopMsg made{w.get(), APPLOOP_WM_TIMER, 10, 0};
        AppLoop_DispatchMessage(&made);
        const auto calls = rec.Snapshot();
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ(9u, calls[0].wParam);
        EXPECT_EQ(10u, calls[1].wParam);
    });
}

TEST(AppLoopTimer, TicksCoalesceWhileTheOwnerIsNotPumping) {
    ScopedClass cls("coalesce");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        ScopedWindow w(cls, &rec);
        constexpr auto kPeriod = 100ms;
        ASSERT_EQ(1u, AppLoop_SetTimer(w.get(), 1, uint32_t(kPeriod.count())));
        ASSERT_EQ(2u, AppLoop_SetTimer(w.get(), 2, uint32_t(kPeriod.count())));
        // Eight periods without any retrieval. A queue that stored each tick would hold about
        // eight per timer at this point.
        std::this_thread::sleep_for(8 * kPeriod);

        const auto start = Clock::now();
        AppLoopMsg msg;
        while (AppLoop_PeekMessage(&msg, 1))
            AppLoop_DispatchMessage(&msg);
        const auto drained = Clock::now() - start;

        // A drain slower than a period may legitimately see one more tick per timer.
        const size_t allowed = 1 + size_t(drained / kPeriod);
        for (uintptr_t id : {uintptr_t(1), uintptr_t(2)}) {
            SCOPED_TRACE(id);
            const auto calls = rec.Snapshot();
            const size_t n = size_t(std::count_if(calls.begin(), calls.end(), [&](const Call& c) {
                return c.message == APPLOOP_WM_TIMER && c.wParam == id;
            }));
            EXPECT_GE(n, 1u);
            EXPECT_LE(n, allowed) << "eight periods without pumping must not pile up ticks";
        }
    });
}

// Another thread cannot arm the window's timer; it asks the window's thread
// with a message, and the window's procedure arms it there. The post wakes
// the owner's blocking GetMessage, and the ticks reach the owner alone.
TEST(AppLoopTimer, TimerArmedAtAnotherThreadsRequestTicksOnTheOwnerOnly) {
    ScopedClass cls("cross-thread-timer");
    ASSERT_TRUE(cls.registered());
    constexpr uint32_t kArm = APPLOOP_WM_USER + 1;
    OnFreshThread([&] {
        Recorder rec;
        // Runs on the owner's thread, because dispatch happens there, and so SetTimer is accepted
        // here although the same call from the asking thread is refused.
        rec.onMessage = [](AppLoopWindow win, const Call& c) -> intptr_t {
            if (c.message == kArm) {
                EXPECT_EQ(9u, AppLoop_SetTimer(win, 9, 20));
            }
            return 0;
        };
        ScopedWindow w(cls, &rec);
        Watchdog watchdog(w.get(), 20s);
        std::atomic<int> armerReceived{0};
        std::thread armer([&] {
            AppLoop_GetEventFd();  // the asking thread has a queue that must stay empty
            std::this_thread::sleep_for(100ms);  // the owner is blocked by now
            EXPECT_EQ(0u, AppLoop_SetTimer(w.get(), 9, 20)) << "not this thread's window";
            EXPECT_EQ(1, AppLoop_PostMessage(w.get(), kArm, 0, 0));
            // Watches the asking thread's own queue for 300 ms, about fifteen periods of the 20 ms
            // timer, so a tick sent to the wrong thread would have time to show up.
            const auto until = Clock::now() + 300ms;
            AppLoopMsg msg;
            while (Clock::now() < until) {
                while (AppLoop_PeekMessage(&msg, 1))
                    ++armerReceived;
                std::this_thread::sleep_for(5ms);
            }
        });
        // Blocking GetMessage: the request from another thread must wake it.
        AppLoopMsg msg;
        // The counts are tested before GetMessage, so the loop ends right after the third tick
        // instead of blocking for a fourth. The watchdog's message also ends it, once it has been
        // dispatched and counted.
        while (rec.Count(APPLOOP_WM_TIMER) < 3 && rec.Count(kTimeoutMsg) == 0 && AppLoop_GetMessage(&msg) > 0)
            AppLoop_DispatchMessage(&msg);
        // Joined before armerReceived is read, so the count covers the whole time the other thread
        // was watching.
        armer.join();
        EXPECT_EQ(0u, rec.Count(kTimeoutMsg));
        EXPECT_EQ(0, armerReceived.load());
        EXPECT_EQ(1u, rec.Count(kArm));
        const auto calls = rec.Snapshot();
        EXPECT_TRUE(std::all_of(calls.begin(), calls.end(),
                                [](const Call& c) { return c.thread == std::this_thread::get_id(); }));
        // Exactly three: one message is dispatched per round, and the loop stops as soon as the
        // third tick is counted.
        EXPECT_EQ(3u, rec.Count(APPLOOP_WM_TIMER));
    });
}

// ---------------------------------------------------------------------------
// Nested loops

TEST(AppLoopNested, ProcedureRunsAPeekDispatchLoop) {
    ScopedClass cls("nested-peek");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        std::vector<std::pair<std::string, int>> log;
        // Number of procedure calls now on the stack. A message handled by the nested pump is
        // logged at depth 2, one handled by the outer dispatch at depth 1.
        int depth = 0;
        rec.onMessage = [&](AppLoopWindow win, const Call& c) -> intptr_t {
            ++depth;
            if (c.message == APPLOOP_WM_USER + 1) {
                log.emplace_back("outer-begin", depth);
                // Pumps from inside the procedure until the log holds three entries: its own
                // begin, the second message and the tick.
                const bool done = PumpUntil([&] { return log.size() >= 3; }, 10s);
                log.emplace_back(done ? "outer-end" : "outer-timeout", depth);
            } else if (c.message == APPLOOP_WM_USER + 2) {
                log.emplace_back("inner", depth);
            } else if (c.message == APPLOOP_WM_TIMER) {
                // Killed on its first tick, so "tick" is logged once and the queue is empty when
                // the test looks at the end.
                AppLoop_KillTimer(win, c.wParam);
                log.emplace_back("tick", depth);
            }
            --depth;
            return 0;
        };
        ScopedWindow w(cls, &rec);
        // Both messages are queued and the timer is armed before the single outer dispatch. That
        // dispatch handles the first message, and the rest can only be reached by the pump nested
        // in it.
        ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER + 1, 0, 0));
        ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER + 2, 0, 0));
        ASSERT_EQ(1u, AppLoop_SetTimer(w.get(), 1, 20));
        AppLoopMsg msg;
        ASSERT_EQ(1, AppLoop_GetMessage(&msg));
        AppLoop_DispatchMessage(&msg);

        const std::vector<std::pair<std::string, int>> expected = {
            {"outer-begin", 1}, {"inner", 2}, {"tick", 2}, {"outer-end", 1}};
        EXPECT_EQ(expected, log);
        EXPECT_EQ(0, AppLoop_PeekMessage(&msg, 1));
    });
}

TEST(AppLoopNested, ProcedureRunsAGetMessageLoopUntilQuit) {
    ScopedClass cls("nested-get");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        Recorder rec;
        std::vector<std::string> log;
        int nestedExit = -1;
        rec.onMessage = [&](AppLoopWindow, const Call& c) -> intptr_t {
            if (c.message == APPLOOP_WM_USER + 1) {
                log.push_back("A-begin");
                AppLoopMsg m;
                // Ends when it retrieves the quit, which comes after the posted messages, so the
                // second message is handled in here, between A-begin and A-end.
                while (AppLoop_GetMessage(&m) > 0 && rec.Count(kTimeoutMsg) == 0)
                    AppLoop_DispatchMessage(&m);
                // m is the WM_QUIT that ended the loop, so its wParam is the exit code. Retrieving
                // it consumed the quit, and the outer loop would wait for another one in vain
                // without the repost below.
                nestedExit = int(m.wParam);
                AppLoop_PostQuitMessage(nestedExit);  // hand the quit on to the outer loop
                log.push_back("A-end");
            } else if (c.message == APPLOOP_WM_USER + 2) {
                log.push_back("B");
            }
            return 0;
        };
        ScopedWindow w(cls, &rec);
        Watchdog watchdog(w.get(), 20s);
        ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER + 1, 0, 0));
        ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER + 2, 0, 0));
        // Posted before the outer loop starts. The same code has to be seen twice: by the nested
        // loop in nestedExit and, after the repost, by the outer loop in msg.
        AppLoop_PostQuitMessage(4);

        AppLoopMsg msg;
        int rc;
        while ((rc = AppLoop_GetMessage(&msg)) > 0 && rec.Count(kTimeoutMsg) == 0)
            AppLoop_DispatchMessage(&msg);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(4u, msg.wParam);
        EXPECT_EQ(4, nestedExit);
        EXPECT_EQ((std::vector<std::string>{"A-begin", "B", "A-end"}), log);
    });
}

// ---------------------------------------------------------------------------
// Wake-up descriptor

TEST(AppLoopEventFd, OneDescriptorPerThread) {
    // Carries the other thread's descriptor over; done then holds that thread until the comparison
    // is finished. If it ended sooner its descriptor could be closed and the same number given out
    // again, and two queues would seem to share one.
    std::promise<int> otherFd;
    std::promise<void> done;
    std::thread other([&] {
        otherFd.set_value(AppLoop_GetEventFd());
        done.get_future().wait();  // keep the other queue alive while comparing
    });
    OnFreshThread([&] {
        const int fd = AppLoop_GetEventFd();
        ASSERT_GE(fd, 0);
        // A repeated call must return the same descriptor, so a host may register it with its own
        // poll loop once and keep it.
        EXPECT_EQ(fd, AppLoop_GetEventFd());
        const int theirs = otherFd.get_future().get();
        EXPECT_GE(theirs, 0);
        EXPECT_NE(fd, theirs);
    });
    done.set_value();
    other.join();
}

TEST(AppLoopEventFd, ReadableExactlyWhileSomethingIsPending) {
    ScopedClass cls("fd");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        ScopedWindow w(cls, nullptr);
        const int fd = AppLoop_GetEventFd();
        ASSERT_GE(fd, 0);
        AppLoopMsg msg;
        EXPECT_FALSE(Readable(fd, 0)) << "idle";

        {
            SCOPED_TRACE("posted message");
            ASSERT_EQ(1, AppLoop_PostMessage(w.get(), APPLOOP_WM_USER, 0, 0));
            EXPECT_TRUE(Readable(fd, 0));
            // Peeking without removal must not clear the descriptor, or a host that peeks and then
            // polls would sleep with a message waiting.
            ASSERT_EQ(1, AppLoop_PeekMessage(&msg, 0));
            EXPECT_TRUE(Readable(fd, 0)) << "still queued after a peek without removal";
            ASSERT_EQ(1, AppLoop_PeekMessage(&msg, 1));
            EXPECT_FALSE(Readable(fd, 0));
        }
        {
            SCOPED_TRACE("quit");
            AppLoop_PostQuitMessage(1);
            EXPECT_TRUE(Readable(fd, 0));
            ASSERT_EQ(1, AppLoop_PeekMessage(&msg, 1));
            EXPECT_FALSE(Readable(fd, 0));
        }
        {
            SCOPED_TRACE("timer not yet due");
            ASSERT_EQ(1u, AppLoop_SetTimer(w.get(), 1, 600000));
            // An armed timer alone is not something pending: the descriptor becomes readable when
            // the period has passed, not when the timer is set.
            EXPECT_FALSE(Readable(fd, 0));
            EXPECT_EQ(1, AppLoop_KillTimer(w.get(), 1));
        }
        {
            SCOPED_TRACE("due timer");
            constexpr auto kPeriod = 50ms;
            const auto armed = Clock::now();
            ASSERT_EQ(2u, AppLoop_SetTimer(w.get(), 2, uint32_t(kPeriod.count())));
            // Returns as soon as the tick is due; the 10 s limit is only there so that a
            // descriptor that never becomes readable fails the test.
            ASSERT_TRUE(Readable(fd, 10000));
            EXPECT_GE(Clock::now() - armed, kPeriod) << "readable before the tick was due";
            EXPECT_TRUE(Readable(fd, 0)) << "level-triggered: stays readable until retrieved";

            const auto beforePeek = Clock::now();
            ASSERT_EQ(1, AppLoop_PeekMessage(&msg, 1));
            EXPECT_EQ(uint32_t(APPLOOP_WM_TIMER), msg.message);
            // Fetching the tick should clear the descriptor, but if the machine stalls for 50 ms
            // the next tick is rightly due. Being readable again therefore counts as wrong only
            // when less than one period has passed since beforePeek.
            const bool again = Readable(fd, 0);
            EXPECT_TRUE(!again || Clock::now() - beforePeek >= kPeriod)
                << "readable again before the next period";

            EXPECT_EQ(1, AppLoop_KillTimer(w.get(), 2));
            EXPECT_FALSE(Readable(fd, 0)) << "killed timer";
            EXPECT_EQ(0, AppLoop_PeekMessage(&msg, 1));
        }
    });
}

TEST(AppLoopEventFd, PostFromAnotherThreadWakesAPoll) {
    ScopedClass cls("fd-wake");
    ASSERT_TRUE(cls.registered());
    OnFreshThread([&] {
        ScopedWindow w(cls, nullptr);
        const int fd = AppLoop_GetEventFd();
        std::thread poster([&] {
            // Gives the owner time to enter poll, so that the post has to wake a waiting thread.
            // If the post comes first, the descriptor is already readable and the test still
            // passes.
            std::this_thread::sleep_for(50ms);
            AppLoop_PostMessage(w.get(), APPLOOP_WM_USER, 3, 0);
        });
        const bool woke = Readable(fd, 20000);
        // The result is kept in woke and asserted after the join: a failed assertion would
        // otherwise leave the body while the poster could still be running.
        poster.join();
        ASSERT_TRUE(woke);
        AppLoopMsg msg;
        ASSERT_EQ(1, AppLoop_PeekMessage(&msg, 1));
        EXPECT_EQ(3u, msg.wParam);
    });
}

// ---------------------------------------------------------------------------
// Thread exit

TEST(AppLoopThread, ExitingThreadLeavesNoDanglingWindows) {
    ScopedClass cls("thread-exit");
    ASSERT_TRUE(cls.registered());
    // Lives outside the thread on purpose: the windows' user data still points to it while the
    // thread is being torn down, and it has to collect any late call.
    Recorder rec;
    std::vector<AppLoopWindow> windows;
    OnFreshThread([&] {
        for (int i = 0; i < 2; ++i) {
            // Raw handles and not ScopedWindow, because the windows have to be alive when their
            // thread ends. Each leaves a message and a timer behind, and the thread a quit.
            AppLoopWindow w = AppLoop_CreateWindow(cls.name());
            ASSERT_NE(nullptr, w);
            AppLoop_SetUserData(w, reinterpret_cast<intptr_t>(&rec));
            ASSERT_EQ(1, AppLoop_PostMessage(w, APPLOOP_WM_USER, 0, 0));
            ASSERT_EQ(1u, AppLoop_SetTimer(w, 1, 10));
            windows.push_back(w);
        }
        AppLoop_PostQuitMessage(0);
    });
    // An assertion that fails inside the thread ends only its body, so the number of windows
    // confirms that the set-up went through.
    ASSERT_EQ(2u, windows.size());
    for (AppLoopWindow w : windows) {
        EXPECT_EQ(0, AppLoop_IsWindow(w));
        EXPECT_EQ(0, AppLoop_PostMessage(w, APPLOOP_WM_USER, 0, 0));
        EXPECT_EQ(0u, AppLoop_SetTimer(w, 2, 10));
        EXPECT_EQ(0, AppLoop_KillTimer(w, 1));
        EXPECT_EQ(0, AppLoop_GetUserData(w));
    }
    // Three periods of the 10 ms timers, enough for a tick to appear if one had outlived its
    // thread.
    std::this_thread::sleep_for(30ms);
    // The total includes WM_DESTROY: windows that end with their thread get no such message,
    // unlike those ended by DestroyWindow.
    EXPECT_EQ(0u, rec.Total()) << "no procedure runs on behalf of a finished thread";
    EXPECT_EQ(1, AppLoop_UnregisterClass(cls.name())) << "the class is free again";
    EXPECT_EQ(1, AppLoop_RegisterClass(cls.name(), RecordingProc));  // for ScopedClass to remove
}

TEST(AppLoopThread, ExitRacesSafelyWithOtherThreadsUsingItsWindow) {
    ScopedClass cls("exit-race");
    ASSERT_TRUE(cls.registered());
    // The outcome depends on timing, so the race is run 20 times, with a new window and new
    // threads in each round.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::promise<AppLoopWindow> created;
        std::thread owner([&] {
            Recorder rec;
            AppLoopWindow w = AppLoop_CreateWindow(cls.name());
            AppLoop_SetUserData(w, reinterpret_cast<intptr_t>(&rec));
            created.set_value(w);
            // Fifty messages make sure that the other threads are in full swing when the owner
            // ends. It leaves without destroying the window, so the teardown at thread exit has to
            // do that under their calls.
            PumpUntil([&] { return rec.Total() >= 50; }, 2s);
            AppLoop_SetUserData(w, 0);  // rec dies first; the window outlives it briefly
        });
        AppLoopWindow w = created.get_future().get();
        ASSERT_NE(nullptr, w);
        std::vector<std::thread> users;
        std::atomic<int> revived{0};
        for (int u = 0; u < 3; ++u)
            users.emplace_back([&, u] {
                // The loop runs for as long as posting succeeds, so the end of the window is what
                // stops it. The timer calls come from a thread that does not own the window and
                // their results are ignored; they are made to run against the teardown.
                while (AppLoop_PostMessage(w, APPLOOP_WM_USER, uintptr_t(u), 0)) {
                    AppLoop_SetTimer(w, uintptr_t(u + 1), 10);
                    AppLoop_KillTimer(w, uintptr_t(u + 1));
                    AppLoop_IsWindow(w);
                }
                // Once gone, the handle stays gone.
                for (int i = 0; i < 100; ++i)
                    revived += AppLoop_PostMessage(w, APPLOOP_WM_USER, 0, 0) + int(AppLoop_SetTimer(w, 1, 10) != 0) +
                               AppLoop_IsWindow(w);
            });
        owner.join();
        for (auto& t : users)
            t.join();
        EXPECT_EQ(0, revived.load());
        EXPECT_EQ(0, AppLoop_IsWindow(w));
    }
}

// ---------------------------------------------------------------------------
// Process exit

// An exit handler stands in for a module's static destructor: it runs after
// the main thread's queue was torn down, while another thread still loops.
TEST(AppLoopExitDeathTest, CallsFromExitHandlersAreSafe) {
    // In this style the child process runs the test binary afresh up to this statement instead of
    // continuing from a bare fork, which matters for a body that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static const std::u16string name = UniqueClassName("at-exit");
            static AppLoopWindow mainWindow = nullptr;
            AppLoop_RegisterClass(name.c_str(), RecordingProc);
            mainWindow = AppLoop_CreateWindow(name.c_str());
            AppLoop_SetTimer(mainWindow, 1, 10);
            AppLoop_PostMessage(mainWindow, APPLOOP_WM_USER, 0, 0);

            static const std::u16string busyName = UniqueClassName("at-exit-busy");
            AppLoop_RegisterClass(busyName.c_str(), RecordingProc);
            std::promise<void> looping;
            std::thread([&looping] {
                // This window keeps its class in use during the exit. Its thread gets no quit and
                // is detached, so it is still looping when the exit handlers run.
                AppLoopWindow w = AppLoop_CreateWindow(busyName.c_str());
                AppLoop_SetTimer(w, 1, 10);
                // Signalled after the window has been made, so the main thread cannot reach
                // std::exit before the busy class is really held.
                looping.set_value();
                AppLoopMsg msg;
                while (AppLoop_GetMessage(&msg) > 0)
                    AppLoop_DispatchMessage(&msg);
            }).detach();
            std::thread([] {
                // Keeps posting to the main thread's window without pause, so that the posts also
                // meet the moment in which that window's queue is torn down.
                for (;;)
                    AppLoop_PostMessage(mainWindow, APPLOOP_WM_USER, 0, 0);
            }).detach();
            looping.get_future().wait();

            std::atexit([] {
                // The main window went with its thread's queue, so this gives 0, and its class is
                // free to be unregistered. The handler captures nothing and uses statics instead.
                // They were constructed before it was registered, so they are destroyed after it
                // has run and both names are still valid here.
                const int destroyed = AppLoop_DestroyWindow(mainWindow);
                const int unregistered = AppLoop_UnregisterClass(name.c_str());
                // Refused, because the looping thread is alive and still has its window of this
                // class.
                const int busy = AppLoop_UnregisterClass(busyName.c_str());
                const int posted = AppLoop_PostMessage(mainWindow, APPLOOP_WM_USER, 0, 0);
                // By now this thread can have no queue any more, so the calls that need one must
                // fail quietly: -1 for the descriptor and, below, null for a new window.
                const int fd = AppLoop_GetEventFd();
                AppLoop_PostQuitMessage(0);
                const AppLoopWindow fresh = AppLoop_CreateWindow(busyName.c_str());
                // EXPECT_EXIT compares the child's stderr with the pattern at the end of the test,
                // so this line is how the results leave the process. Change the format and the
                // pattern together.
                std::fprintf(stderr, "exit: destroy=%d unregister=%d busy=%d post=%d fd=%d fresh=%d\n", destroyed,
                             unregistered, busy, posted, fd, fresh != nullptr);
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "exit: destroy=0 unregister=1 busy=0 post=0 fd=-1 fresh=0");
}

}  // namespace
