// A plug-in built by other compilers than the core's: clang for MinGW and
// clang in the MSVC ABI on Windows, clang with libc++ on Linux. It uses the
// public headers and nothing of a C or C++ runtime, so that it also links
// without one. Its listener, its interface and its completion callback are
// called by the core; it calls FireEvent, PostEvent and QueryInterface back,
// and tells the test what happened through the test's probe.
// Every public header, so that each compiles with these compilers too (in
// the MSVC ABI with -fms-compatibility, their layout checks included).
#include "IAppCore.h"
#include "IAppVersion.h"
#include "IHostLog.h"
#include "fixtures/plugins/Probe.h"

using namespace IAPP_interface;

namespace {

IAppCore* g_pCore = nullptr;
test::IProbe* g_pProbe = nullptr;
IEvent* g_pEvents = nullptr;
void* g_hSelf = nullptr;

void Report(const char* what, intptr_t value) {
    if (g_pProbe) g_pProbe->Result(CROSS_ID, what, value);
}

void IAPP_CDECL Completed(int32_t stage, uint32_t* eventId, uintptr_t* param1, uintptr_t*) {
    if (stage == 1) Report("completed", static_cast<intptr_t>(*eventId + *param1));
}

// Constant-initialised, so that no runtime has to build them.
class Listener : public IEventListener {
public:
    constexpr Listener() {}
    void OnEvent(uint32_t id, uintptr_t param1, uintptr_t) override {
        if (id < 300 || id > 302) return;
        Report("heard", static_cast<intptr_t>(id + param1));
        if (id != 300) return;
        Report("fire", g_pCore->FireEvent(301, param1 + 1, 0, 1));
        Report("post", g_pCore->PostEvent(302, param1 + 2, 0, &Completed));
        void* list = nullptr;
        Report("query", g_pCore->QueryInterface(IAPP_NAME_PLUGINLST, &list) == 0 && list ? 1 : 0);
    }
} g_Listener;

class Firing : public test::IFiring {
public:
    constexpr Firing() {}
    int32_t FireHere(uint32_t eventId) override { return g_pCore->FireEvent(eventId, 0, 0, 1); }
} g_Firing;

// The plug-in's id as a UTF-16 interface name.
WChar g_OwnName[64];
const WChar* OwnName() {
    const char* id = CROSS_ID;
    size_t i = 0;
    for (; id[i] && i + 1 < sizeof g_OwnName / sizeof g_OwnName[0]; ++i) g_OwnName[i] = static_cast<WChar>(id[i]);
    g_OwnName[i] = 0;
    return g_OwnName;
}

}  // namespace

IAPP_EXPORT int32_t IAPP_CDECL Dll_Startup(IAppCore* core) {
    g_pCore = core;
    void* p = nullptr;
    if (core->QueryInterface(TEST_PROBE_NAME, &p) == 0) g_pProbe = static_cast<test::IProbe*>(p);
    if (core->QueryInterface(IAPP_NAME_EVENTMAGR, &p) != 0) return 1;
    g_pEvents = static_cast<IEvent*>(p);
    Report("subscribe", g_pEvents->Subscribe(1, &g_Listener));
    g_hSelf = core->RegisterInterface(OwnName(), static_cast<test::IFiring*>(&g_Firing));
    Report("register", g_hSelf ? 1 : 0);
    return 0;
}

IAPP_EXPORT int32_t IAPP_CDECL Dll_Shutdown() {
    if (g_pEvents) Report("unsubscribe", g_pEvents->Unsubscribe(&g_Listener));
    if (g_hSelf) Report("unregister", g_pCore->UnregisterInterface(g_hSelf));
    g_hSelf = nullptr;
    return 0;
}
