// The test plug-in. Each variant is a build of this file with some of these
// switches (Plugins.cmake):
//   PLUGIN_REGISTERS         registers its id as an interface name in
//                            Dll_Startup and withdraws it in Dll_Shutdown
//   PLUGIN_STARTUP_RESULT=n  what Dll_Startup returns (0 unless given)
//   PLUGIN_NO_STARTUP        no Dll_Startup export
//   PLUGIN_NO_SHUTDOWN       no Dll_Shutdown export
//   PLUGIN_CHAINS            Dll_Shutdown unloads the path set as "unload" and
//                            loads the path set as "load"
//   PLUGIN_LISTENS=level     subscribes a listener of its own on that level
//   PLUGIN_QUERIES_SELF      inside Dll_Startup, before registering, asks for
//                            its own name and loads the path set as "self"
//   PLUGIN_NEEDS             inside Dll_Startup, before registering, asks for
//                            the name set as "needs"
//   PLUGIN_JOINS_WORKER      Dll_Startup and Dll_Shutdown each start a thread
//                            that asks for a name nobody provides, and join it
//   PLUGIN_KEEPS_SERVICES    keeps the event manager and the catalogue it got
//                            in Dll_Startup and uses them in Dll_Shutdown
//   PLUGIN_POSTS             a worker posts event 90 until Dll_Shutdown stops
//                            and joins it
//   PLUGIN_LEAKS             Dll_Shutdown withdraws nothing it registered or
//                            subscribed
//   PLUGIN_UNLOADS_ITSELF    a listener of its own unloads the path set as
//                            "self" on event 95, and a posted event's stage-1
//                            callback of its own does so on event 96; each
//                            goes on running its code afterwards; an
//                            exception out of the unload is caught there
//   PLUGIN_FAILS_ON_REQUEST  Dll_Startup returns 1 while the setting "fail" is
//                            given
//   PLUGIN_FIRES_FROM_METHOD registers an IFiring under its id, whose method
//                            fires an event and then reports its result
//   PLUGIN_FIRES             a worker fires event 91 until Dll_Shutdown stops
//                            and joins it
//   PLUGIN_EXITS             Dll_Startup ends the process with exit(0)
// Everything called on it is reported to the test's probe.
#include "IAppCore.h"
#include "plugins/Probe.h"

#if defined(PLUGIN_EXITS)
#include <stdlib.h>
#endif

#if defined(PLUGIN_JOINS_WORKER) || defined(PLUGIN_POSTS) || defined(PLUGIN_FIRES) || defined(PLUGIN_EXITS)
#include <atomic>
#include <chrono>
#include <thread>
#endif

#ifndef PLUGIN_STARTUP_RESULT
#define PLUGIN_STARTUP_RESULT 0
#endif

using namespace IAPP_interface;

namespace {

test::IProbe* g_pProbe = nullptr;
IAppCore* g_pCore = nullptr;

void Note(const char* what) {
    if (g_pProbe) g_pProbe->Called(PLUGIN_ID, what);
}

[[maybe_unused]] void Result(const char* what, intptr_t value) {
    if (g_pProbe) g_pProbe->Result(PLUGIN_ID, what, value);
}

[[maybe_unused]] const WChar* Setting(const char* key) {
    return g_pProbe ? g_pProbe->Setting(PLUGIN_ID, key) : nullptr;
}

// The plug-in's id as a UTF-16 interface name.
[[maybe_unused]] const WChar* OwnName() {
    static WChar text[64];
    const char* id = PLUGIN_ID;
    size_t i = 0;
    for (; id[i] && i + 1 < sizeof text / sizeof text[0]; ++i) text[i] = static_cast<WChar>(id[i]);
    text[i] = 0;
    return text;
}

// Looked up afresh each time: during the core's own teardown its services
// are withdrawn before the plug-ins are shut down.
template <class I>
I* Service(const WChar* name) {
    void* p = nullptr;
    return g_pCore && g_pCore->QueryInterface(name, &p) == 0 ? static_cast<I*>(p) : nullptr;
}

// Static destruction runs only when the library is really unloaded.
struct UnloadNote {
    ~UnloadNote() { Note("unloaded"); }
} g_UnloadNote;

#if defined(PLUGIN_REGISTERS)
struct Provided {
    const char* id;
} g_Provided = {PLUGIN_ID};
void* g_hProvided = nullptr;
#endif

#if defined(PLUGIN_JOINS_WORKER)
// As a plug-in's workers should: started and joined by the entry point.
void AskFromAWorker(const char* what) {
    int32_t result = -2;
    std::thread worker([&] {
        void* out = nullptr;
        result = g_pCore->QueryInterface(IAPP_TEXT("nobody_provides_this"), &out);
    });
    worker.join();
    Result(what, result);
}
#endif

#if defined(PLUGIN_KEEPS_SERVICES)
IEvent* g_pKeptEvents = nullptr;
IPluginList* g_pKeptList = nullptr;
#endif

#if defined(PLUGIN_POSTS)
std::atomic<bool> g_bStopPosting{false};
std::thread g_Poster;
// Where the process ends without Dll_Shutdown (Windows), the worker is gone
// already and a joinable thread object would end the process.
struct PosterGuard {
    ~PosterGuard() {
        if (g_Poster.joinable()) g_Poster.detach();
    }
} g_PosterGuard;
void Post() {
    while (!g_bStopPosting.load()) {
        g_pCore->PostEvent(90, 0, 0, nullptr);  // refused once the core is going
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
#endif

#if defined(PLUGIN_FIRES)
std::atomic<bool> g_bStopFiring{false};
std::thread g_Firer;
struct FirerGuard {
    ~FirerGuard() {
        if (g_Firer.joinable()) g_Firer.detach();
    }
} g_FirerGuard;
void FireOften() {
    while (!g_bStopFiring.load()) {
        g_pCore->FireEvent(91, 0, 0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
#endif

#if defined(PLUGIN_FIRES_FROM_METHOD)
class Firing : public test::IFiring {
public:
    int32_t FireHere(uint32_t id) override {
        const int32_t r = g_pCore->FireEvent(id, 0, 0, 1);
        Result("fired", r);  // this library's code, after the core returned
        return r;
    }
} g_Firing;
void* g_hFiring = nullptr;
#endif

#if defined(PLUGIN_UNLOADS_ITSELF)
int32_t UnloadSelf() {
    IPluginMagr* magr = Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    const WChar* path = Setting("self");
    if (!magr || !path) return -2;
    try {
        return magr->UnloadPlugin(path);
    } catch (...) {
        return -3;  // still this library's code, in its own handler
    }
}
void AfterPosted(int32_t stage, uint32_t*, uintptr_t*, uintptr_t*) {
    if (stage != 1) return;
    const int32_t r = UnloadSelf();
    Result("callback-unload", r);  // still this library's code
}
class SelfUnloader : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        if (id == 95) {
            const int32_t r = UnloadSelf();
            Result("listener-unload", r);
        } else if (id == 96) {
            Result("post", g_pCore->PostEvent(97, 0, 0, &AfterPosted));
        }
    }
} g_SelfUnloader;
#endif

#if defined(PLUGIN_LISTENS)
class Listener : public IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override { Result("event", static_cast<intptr_t>(id)); }
} g_Listener;
#endif

}  // namespace

IAPP_EXPORT void TestPlugin_UseProbe(test::IProbe* probe) { g_pProbe = probe; }

#if !defined(PLUGIN_NO_STARTUP)
IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
    if (test::IProbe* probe = Service<test::IProbe>(TEST_PROBE_NAME)) g_pProbe = probe;
    Note("startup");
#if defined(PLUGIN_QUERIES_SELF)
    void* self = nullptr;
    Result("query-self", core->QueryInterface(OwnName(), &self));
    IPluginMagr* magr = Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    const WChar* path = Setting("self");
    Result("load-self", magr && path ? magr->LoadPlugin(path) : -2);
#endif
#if defined(PLUGIN_UNLOADS_ITSELF)
    if (IEvent* events = Service<IEvent>(IAPP_NAME_EVENTMAGR)) events->Subscribe(0, &g_SelfUnloader);
#endif
#if defined(PLUGIN_KEEPS_SERVICES)
    g_pKeptEvents = Service<IEvent>(IAPP_NAME_EVENTMAGR);
    g_pKeptList = Service<IPluginList>(IAPP_NAME_PLUGINLST);
#endif
#if defined(PLUGIN_POSTS)
    g_bStopPosting = false;
    g_Poster = std::thread(&Post);
#endif
#if defined(PLUGIN_NEEDS)
    void* needed = nullptr;
    const WChar* needs = Setting("needs");
    Result("needs", needs ? core->QueryInterface(needs, &needed) : -2);
#endif
#if defined(PLUGIN_JOINS_WORKER)
    AskFromAWorker("startup-worker");
#endif
#if defined(PLUGIN_REGISTERS)
    g_hProvided = core->RegisterInterface(OwnName(), &g_Provided);
    if (g_hProvided && g_pProbe) g_pProbe->Published(PLUGIN_ID, &g_Provided);
#endif
#if defined(PLUGIN_LISTENS)
    if (IEvent* events = Service<IEvent>(IAPP_NAME_EVENTMAGR))
        Result("subscribe", events->Subscribe(PLUGIN_LISTENS, &g_Listener));
#endif
#if defined(PLUGIN_FIRES_FROM_METHOD)
    g_hFiring = core->RegisterInterface(OwnName(), static_cast<test::IFiring*>(&g_Firing));
#endif
#if defined(PLUGIN_FIRES)
    g_bStopFiring = false;
    g_Firer = std::thread(&FireOften);
#endif
#if defined(PLUGIN_EXITS)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    exit(0);
#endif
#if defined(PLUGIN_FAILS_ON_REQUEST)
    const WChar* fail = Setting("fail");
    if (fail && fail[0]) return 1;
#endif
    return PLUGIN_STARTUP_RESULT;
}
#endif

#if !defined(PLUGIN_NO_SHUTDOWN)
IAPP_EXPORT int32_t Dll_Shutdown() {
    Note("shutdown");
#if defined(PLUGIN_JOINS_WORKER)
    AskFromAWorker("shutdown-worker");
#endif
#if defined(PLUGIN_POSTS)
    g_bStopPosting = true;
    if (g_Poster.joinable()) g_Poster.join();
    Note("poster-joined");
#endif
#if defined(PLUGIN_FIRES)
    g_bStopFiring = true;
    if (g_Firer.joinable()) g_Firer.join();
    Note("firer-joined");
#endif
#if defined(PLUGIN_FIRES_FROM_METHOD)
    if (g_hFiring) g_pCore->UnregisterInterface(g_hFiring);
    g_hFiring = nullptr;
#endif
#if defined(PLUGIN_KEEPS_SERVICES)
    // The services may be withdrawn from the registry by now, but they are
    // still there to answer.
#if defined(PLUGIN_LISTENS)
    Result("kept-unsubscribe", g_pKeptEvents ? g_pKeptEvents->Unsubscribe(&g_Listener) : -2);
#endif
    PluginInfo info;
    Result("kept-find", g_pKeptList ? g_pKeptList->FindPlugin(OwnName(), info) : -2);
    Result("kept-fire", g_pKeptEvents ? g_pKeptEvents->Fire(77, 0, 0, 1) : -2);
#endif
#if defined(PLUGIN_UNLOADS_ITSELF)
    if (IEvent* events = Service<IEvent>(IAPP_NAME_EVENTMAGR)) events->Unsubscribe(&g_SelfUnloader);
#endif
#if defined(PLUGIN_LISTENS) && !defined(PLUGIN_LEAKS)
    // -1 once the core has dropped every subscription itself.
    if (IEvent* events = Service<IEvent>(IAPP_NAME_EVENTMAGR))
        Result("unsubscribe", events->Unsubscribe(&g_Listener));
#endif
#if defined(PLUGIN_REGISTERS) && !defined(PLUGIN_LEAKS)
    if (g_hProvided) g_pCore->UnregisterInterface(g_hProvided);
    g_hProvided = nullptr;
#endif
#if defined(PLUGIN_CHAINS)
    if (IPluginMagr* magr = Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR)) {
        if (const WChar* path = Setting("unload")) Result("unload", magr->UnloadPlugin(path));
        if (const WChar* path = Setting("load")) Result("load", magr->LoadPlugin(path));
    }
#endif
    return 0;
}
#endif
