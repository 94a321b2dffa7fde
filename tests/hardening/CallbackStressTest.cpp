// Foreign code calling every operation back, on many threads at once:
// listeners, stage-0 and stage-1 callbacks and the entry points of three
// plug-ins run a random mix of register, withdraw, query (registered,
// catalogued, absent), subscribe, move, unsubscribe, fire, post, load and
// unload, while worker threads do the same and the loading thread pumps.
// Bounded in time. A watchdog fails the test, with what every thread was
// doing, when nothing has finished for a long while; nothing posted is lost.
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hardening/StressOps.h"
#include "platform/DynamicLibrary.h"
#include "host/MessageLoop.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::IEvent;
using IAPP_interface::IEventListener;
using IAPP_interface::IPluginList;
using IAPP_interface::IPluginMagr;
using IAPP_interface::PluginInfo;
using namespace std::chrono_literals;

enum { kPlugins = 3, kWorkers = 4, kSlots = 64, kListeners = 8, kMaxDepth = 3 };
enum : uint32_t { kFiredId = 7000, kPostedId = 8000 };

const char* const kOpNames[] = {"register+withdraw", "query registered", "query catalogued", "query absent",
                                "subscribe/move/unsubscribe", "fire", "post", "load", "unload"};
enum { kOps = sizeof kOpNames / sizeof kOpNames[0] };

class Stress;
Stress* g_pStress = nullptr;  // for the posted events' plain callbacks

class ActingListener : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override;
};

class CountingListener : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        if (id == kPostedId) fired.fetch_add(1);
    }
    std::atomic<long> fired{0};
};

// What one thread is doing right now, for the watchdog's report.
struct Slot {
    std::atomic<const char*> where{nullptr};
    std::atomic<const char*> op{nullptr};
    std::atomic<int> depth{0};
};

class Stress : public IStressOps {
public:
    explicit Stress(IAppCore* core) : m_pCore(core) {
        void* p = nullptr;
        m_pEvents = core->QueryInterface(IAPP_NAME_EVENTMAGR, &p) == 0 ? static_cast<IEvent*>(p) : nullptr;
        m_pMagr = core->QueryInterface(IAPP_NAME_PLUGINMAGR, &p) == 0 ? static_cast<IPluginMagr*>(p) : nullptr;
        for (int k = 0; k < kPlugins; ++k) {
            names[k] = W("sp_" + std::to_string(k));
            paths[k] = PluginPath("sp_" + std::to_string(k));
        }
    }

    void Act(const char* where) override {
        static thread_local int depth = 0;
        static thread_local std::minstd_rand rng(
            static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
        if (depth >= kMaxDepth || quiet.load()) return;
        Slot& slot = ThisSlot();
        const char* outerWhere = slot.where.load();
        const char* outerOp = slot.op.load();
        ++depth;
        slot.where = where;
        slot.depth = depth;
        const int op = static_cast<int>(rng() % kOps);
        slot.op = kOpNames[op];
        Run(op, rng);
        --depth;
        slot.where = outerWhere;
        slot.op = outerOp;
        slot.depth = depth;
        progress.fetch_add(1);
    }

    bool MaybeAct(const char* where) {
        static thread_local std::minstd_rand rng(
            static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())) ^ 0x5bd1e995u);
        if (quiet.load() || rng() % 3 != 0) return false;
        Act(where);
        return true;
    }

    std::string Report() {
        std::string out = "what each thread was doing (innermost first):";
        for (int i = 0; i < nextSlot.load() && i < kSlots; ++i) {
            const char* w = slots[i].where.load();
            const char* o = slots[i].op.load();
            out += "\n  thread " + std::to_string(i) + ": " + (o ? o : "idle") + " in " + (w ? w : "-") +
                   ", depth " + std::to_string(slots[i].depth.load());
        }
        return out;
    }

    static void Posted(int32_t stage, uint32_t*, uintptr_t*, uintptr_t*) {
        Stress& s = *g_pStress;
        if (stage == 0) {
            s.MaybeAct("stage-0 callback");
            return;
        }
        s.completed.fetch_add(1);
        s.MaybeAct("stage-1 callback");
    }

    std::atomic<long> progress{0}, posted{0}, refused{0}, completed{0}, failures{0};
    // Set for the final drain: nobody acts any more.
    std::atomic<bool> quiet{false};
    WString names[kPlugins], paths[kPlugins];
    ActingListener listeners[kListeners];

private:
    Slot& ThisSlot() {
        static thread_local int index = -1;
        if (index < 0) index = nextSlot.fetch_add(1) % kSlots;
        return slots[index];
    }

    void Fail(const char* what) {
        failures.fetch_add(1);
        fprintf(stderr, "stress: %s\n", what);
    }

    void Run(int op, std::minstd_rand& rng) {
        void* out = nullptr;
        const int k = static_cast<int>(rng() % kPlugins);
        switch (op) {
            case 0: {
                const WString name = W("stress_tmp_" + std::to_string(rng()));
                int object = 0;
                void* h = m_pCore->RegisterInterface(name.c_str(), &object);
                if (!h) break;  // the same random name on two threads at once
                if (m_pCore->QueryInterface(name.c_str(), &out) != 0 || out != &object) Fail("registered name not found");
                if (m_pCore->UnregisterInterface(h) != 0) Fail("withdrawal refused");
                break;
            }
            case 1:
                if (m_pCore->QueryInterface(STRESS_OPS_NAME, &out) != 0 || out != static_cast<IStressOps*>(this))
                    Fail("registered name not found");
                break;
            case 2:
                // 0, or -1 where waiting for another thread's start is refused.
                if (m_pCore->QueryInterface(names[k].c_str(), &out) == 0 && !out) Fail("null interface");
                break;
            case 3:
                if (m_pCore->QueryInterface(IAPP_TEXT("stress_nobody_provides_this"), &out) != -1)
                    Fail("absent name found");
                break;
            case 4: {
                IEventListener* l = &listeners[rng() % kListeners];
                if (m_pEvents->Subscribe(static_cast<int32_t>(rng() % 6), l) != 0) Fail("subscribe refused");
                if (rng() % 2) m_pEvents->Subscribe(static_cast<int32_t>(rng() % 6), l);  // a move
                if (rng() % 2) m_pEvents->Unsubscribe(l);  // -1 if another thread took it off first
                break;
            }
            case 5:
                if (m_pCore->FireEvent(kFiredId, 0, 0, static_cast<int32_t>(rng() % 2)) != 0) Fail("fire refused");
                break;
            case 6:
                // A post from the window's thread inside a drain waits 100 ms
                // for idleness; keep the backlog within what drains can do.
                if (posted.load() - completed.load() > 200) break;
                if (m_pCore->PostEvent(kPostedId, 0, 0, &Stress::Posted) == 0)
                    posted.fetch_add(1);
                else
                    refused.fetch_add(1);
                break;
            case 7:
                m_pMagr->LoadPlugin(paths[k].c_str());  // -1 where a wait is refused
                break;
            case 8:
                if (m_pMagr->UnloadPlugin(paths[k].c_str()) != 0) Fail("unload refused");
                break;
        }
    }

    IAppCore* m_pCore;
    IEvent* m_pEvents = nullptr;
    IPluginMagr* m_pMagr = nullptr;
    Slot slots[kSlots];
    std::atomic<int> nextSlot{0};
};

void ActingListener::OnEvent(uint32_t id, uintptr_t, uintptr_t) {
    if (id != 0 && g_pStress) g_pStress->MaybeAct("listener");
}

// Fails the process when the stress makes no progress for the limit.
class ProgressWatchdog {
public:
    ProgressWatchdog(Stress& stress, std::chrono::seconds limit) : m_Stress(stress) {
        m_Thread = std::thread([this, limit] {
            long last = -1;
            auto since = std::chrono::steady_clock::now();
            while (!m_bStop.load()) {
                std::this_thread::sleep_for(100ms);
                const long now = m_Stress.progress.load();
                if (now != last) {
                    last = now;
                    since = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - since > limit) {
                    fprintf(stderr, "\nwatchdog: no operation finished for %lld s: a deadlock?\n%s\n",
                            static_cast<long long>(limit.count()), m_Stress.Report().c_str());
                    fflush(stderr);
                    _Exit(86);
                }
            }
        });
    }
    ~ProgressWatchdog() {
        m_bStop = true;
        m_Thread.join();
    }

private:
    Stress& m_Stress;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

class CallbackStressTest : public CoreFixture {};

TEST_F(CallbackStressTest, ForeignCodeCallsEveryOperationOnManyThreads) {
    Stress stress(core());
    g_pStress = &stress;
    ASSERT_NE(core()->RegisterInterface(STRESS_OPS_NAME, static_cast<IStressOps*>(&stress)), nullptr);
    void* p = nullptr;
    ASSERT_EQ(core()->QueryInterface(IAPP_NAME_PLUGINLST, &p), 0);
    IPluginList* list = static_cast<IPluginList*>(p);
    for (int k = 0; k < kPlugins; ++k) {
        PluginInfo info = {};
        std::copy(stress.names[k].begin(), stress.names[k].end(), info.name);
        std::copy(stress.paths[k].begin(), stress.paths[k].end(), info.path);
        ASSERT_EQ(list->AddPlugin(info), 0);
    }
    // The test holds each library open itself, so that an unload by the core
    // never unmaps it: another library mapped at the same addresses would
    // look to ThreadSanitizer like a race, since it cannot see the dynamic
    // loader's own lock that orders the unmapping before the new mapping.
    platform::Library pinned[kPlugins];
    for (int k = 0; k < kPlugins; ++k) {
        pinned[k] = platform::Library(platform::OpenLibrary(stress.paths[k].c_str()));
        ASSERT_TRUE(pinned[k]);
    }
    CountingListener counter;
    ASSERT_EQ(events()->Subscribe(0, &counter), 0);
    for (int i = 0; i < kListeners; i += 2) ASSERT_EQ(events()->Subscribe(i % 6, &stress.listeners[i]), 0);

    {
        ProgressWatchdog watchdog(stress, 30s);
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < kWorkers; ++t)
            workers.emplace_back([&] {
                while (!stop.load()) stress.Act("worker thread");
            });
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < end) {
            appcore::host::PumpFor(10);
            stress.Act("the loading thread");
        }
        stop = true;
        for (auto& w : workers) w.join();
        stress.quiet = true;

        // Every accepted post completes: a pass every other tick.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (stress.completed.load() < stress.posted.load() && std::chrono::steady_clock::now() < deadline) {
            appcore::host::PumpFor(20);
            stress.progress.fetch_add(1);
        }
        for (auto& l : stress.listeners) events()->Unsubscribe(&l);
        module.Destroy();
    }
    g_pStress = nullptr;

    EXPECT_EQ(stress.failures.load(), 0);
    EXPECT_GT(stress.progress.load(), 1000) << "the threads got things done";
    EXPECT_GT(stress.posted.load(), 0);
    EXPECT_EQ(stress.refused.load(), 0) << "the idle event exists, so every post is accepted";
    EXPECT_EQ(stress.completed.load(), stress.posted.load()) << "every accepted post completes";
    EXPECT_EQ(counter.fired.load(), stress.posted.load()) << "and is fired once";
}

}  // namespace
}  // namespace test
