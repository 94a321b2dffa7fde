// The process ends with exit() from anywhere, with or without plug-ins: from
// a listener, from a posted event's listener, and from a worker while
// another thread is inside a long delivery. Each case runs in a child
// process, which must end with the status given to exit, in good time, and
// with nothing on its standard error but what the journal echoes (a
// sanitizer's report would show there, and change the status).
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "host/MessageLoop.h"
#include "support/PluginFixture.h"
#include "support/Watchdog.h"

namespace test {
namespace {

using IAPP_interface::IEvent;

// On event 93, ends the process with the event's first parameter.
struct Exiter : IEventListener {
    void OnEvent(uint32_t id, uintptr_t status, uintptr_t) override {
        if (id == 93) exit(static_cast<int>(status));
    }
};

// On event 98, works for 30 s: a delivery that no exit on another thread
// may wait for. With a status, it first starts a thread of the host's that
// ends the process with it 50 ms later.
struct LongListener : IEventListener {
    int status = -1;
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        if (id != 98) return;
        if (status >= 0) {
            const int code = status;
            std::thread([code] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                exit(code);
            }).detach();
        }
        std::this_thread::sleep_for(std::chrono::seconds(30));
    }
};

class ExitTest : public PluginMagrTest {
protected:
    IEvent* Events() { return module.Service<IEvent>(IAPP_NAME_EVENTMAGR); }
};

struct ListenerRoad {
    const char* name;
    bool posted;         // from a posted event's listener, on the window's thread
    const char* plugin;  // loaded first, or none
    const char* output;  // the child's standard error, whole
};

#if defined(_WIN32)
// The process detach calls nothing foreign: only the plug-in's own static
// destructor speaks.
#define EXIT_ORDERLY_NONE "^$"
#define EXIT_ORDERLY_PLUGIN "^tp_listens:unloaded $"
#else
// The teardown runs as at a bare unload: the three services withdrawn,
// event 0, the plug-ins shut down, whichever thread the exit comes from.
#define EXIT_ORDERLY_NONE "^L:event=2 core_pluginmagr L:event=2 core_pluginlst L:event=2 core_eventmagr L:event=0 $"
#define EXIT_ORDERLY_PLUGIN                                                                                \
    "^L:event=2 core_pluginmagr tp_listens:event=2 L:event=2 core_pluginlst tp_listens:event=2 "         \
    "L:event=2 core_eventmagr tp_listens:event=2 L:event=0 tp_listens:event=0 tp_listens:shutdown "      \
    "tp_listens:unloaded $"
#endif

void ExitFromAListener(Probe& probe, IAppCore* core, IPluginMagr* magr, IEvent* events,
                       const ListenerRoad& road) {
    new Watchdog(std::string("exit from ") + road.name, std::chrono::seconds(30));
    if (road.plugin && magr->LoadPlugin(PluginPath(road.plugin).c_str()) != 0) _Exit(5);
    static Exiter exiter;
    // On the heap: a static object made now would be destroyed at the exit
    // before the teardown that it hears.
    static JournalListener& journal = *new JournalListener("L", &probe);
    if (events->Subscribe(0, &exiter) != 0 || events->Subscribe(1, &journal) != 0) _Exit(6);
    probe.echo = true;
    if (road.posted) {
        if (core->PostEvent(93, 9, 0, nullptr) != 0) _Exit(7);
    } else {
        core->FireEvent(93, 9, 0, 1);
    }
    for (;;) appcore::host::PumpFor(50);
}

// The exiting thread holds the event manager's lock for the delivery it is
// in: it gives it up before the services go, with or without a plug-in
// whose exit record would run first.
TEST_F(ExitTest, ExitFromAListenerEndsWithItsStatusAfterAnOrderlyTeardown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ListenerRoad roads[] = {
        {"a listener, no plug-in", false, nullptr, EXIT_ORDERLY_NONE},
        {"a posted event's listener, no plug-in", true, nullptr, EXIT_ORDERLY_NONE},
        {"a listener, a plug-in loaded", false, "tp_listens", EXIT_ORDERLY_PLUGIN},
        {"a posted event's listener, a plug-in loaded", true, "tp_listens", EXIT_ORDERLY_PLUGIN},
    };
    for (const ListenerRoad& road : roads) {
        SCOPED_TRACE(road.name);
        EXPECT_EXIT(ExitFromAListener(probe, core(), magr, Events(), road), ::testing::ExitedWithCode(9),
                    road.output);
    }
}

struct WorkerRoad {
    const char* name;
    bool plugin;      // the exit comes from the plug-in's worker, else from the host's thread
    bool posted;      // the long delivery is a posted event's, on the window's thread
    bool slow;        // a listener works 30 s in the delivery that starts the exit
    const char* output;
};

void ExitFromAWorker(Probe& probe, IAppCore* core, IPluginMagr* magr, IEvent* events, const WorkerRoad& road) {
    new Watchdog(std::string("exit from ") + road.name, std::chrono::seconds(60));
    if (road.plugin && magr->LoadPlugin(PluginPath("tp_worker_exits").c_str()) != 0) _Exit(5);
    static LongListener slow;
    static JournalListener& journal = *new JournalListener("L", &probe);
    if (!road.plugin) slow.status = 7;
    if (events->Subscribe(1, &journal) != 0 || (road.slow && events->Subscribe(5, &slow) != 0)) _Exit(6);
    probe.echo = true;
    if (road.posted) {
        if (core->PostEvent(98, 7, 0, nullptr) != 0) _Exit(7);
    } else {
        core->FireEvent(98, 7, 0, 1);
    }
    for (;;) appcore::host::PumpFor(50);
}

// Past the bound, the teardown calls nothing more: no listener hears event
// 2 or 0 and no Dll_Shutdown runs, as at a Windows exit; only the plug-in's
// static destructor speaks, which the C++ runtime runs at any exit.
#define EXIT_GIVEN_UP "^L:event=98 tp_worker_exits:worker-exits tp_worker_exits:unloaded $"
#if defined(_WIN32)
#define EXIT_WORKER_ORDERLY EXIT_GIVEN_UP
#else
#define EXIT_WORKER_ORDERLY                                                                                \
    "^L:event=98 tp_worker_exits:worker-exits L:event=2 core_pluginmagr L:event=2 core_pluginlst "      \
    "L:event=2 core_eventmagr L:event=0 tp_worker_exits:shutdown tp_worker_exits:unloaded $"
#endif

// Another thread is inside a delivery whose listener works for 30 s: the
// teardown at exit waits for it no longer than its bound, and the process
// ends long before the listener would have.
TEST_F(ExitTest, ExitFromAWorkerNeverWaitsForAnotherThreadsDelivery) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const WorkerRoad roads[] = {
        {"a plug-in's worker, a listener working", true, false, true, EXIT_GIVEN_UP},
        {"a plug-in's worker, a posted event's listener working", true, true, true, EXIT_GIVEN_UP},
        {"a host's thread, no plug-in, a listener working", false, false, true, "^L:event=98 $"},
        {"a plug-in's worker, no delivery under way", true, false, false, EXIT_WORKER_ORDERLY},
    };
    for (const WorkerRoad& road : roads) {
        SCOPED_TRACE(road.name);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EXIT(ExitFromAWorker(probe, core(), magr, Events(), road), ::testing::ExitedWithCode(7),
                    road.output);
        const long long tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(tookMs, 10000) << "the child took " << tookMs << " ms";
    }
}

}  // namespace
}  // namespace test
