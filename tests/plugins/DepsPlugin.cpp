// A plug-in that imports a library of its own (deps_helper), which lies in
// the plug-in's folder and nowhere else. It registers "deps_plugin" in
// Dll_Startup and withdraws it in Dll_Shutdown, and reports both, and its
// unloading, to the test's probe. Built with DEPS_USES_HOST_HELPER it also
// imports host_helper, which lies beside the host.
#include "IAppCore.h"
#include "plugins/DepsHelper.h"
#if defined(DEPS_USES_HOST_HELPER)
#include "plugins/HostHelper.h"
#endif
#include "plugins/DepsPlugin.h"
#include "plugins/Probe.h"

using namespace IAPP_interface;

namespace {

test::IProbe* g_pProbe = nullptr;
IAppCore* g_pCore = nullptr;
void* g_hCalc = nullptr;

void Note(const char* what) {
    if (g_pProbe) g_pProbe->Called("deps_plugin", what);
}

struct Calc : test::IDepsCalc {
    int32_t Scale(int32_t value) override {
#if defined(DEPS_USES_HOST_HELPER)
        return DepsHelper_Scale(value) + HostHelper_Offset();
#else
        return DepsHelper_Scale(value);
#endif
    }
} g_Calc;

// Static destruction runs only when the library is really unloaded.
struct UnloadNote {
    ~UnloadNote() { Note("unloaded"); }
} g_UnloadNote;

}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
    void* probe = nullptr;
    if (core->QueryInterface(TEST_PROBE_NAME, &probe) == 0) g_pProbe = static_cast<test::IProbe*>(probe);
    Note("startup");
    g_hCalc = core->RegisterInterface(DEPS_PLUGIN_NAME, static_cast<test::IDepsCalc*>(&g_Calc));
    return g_hCalc ? 0 : 1;
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    Note("shutdown");
    if (g_hCalc) g_pCore->UnregisterInterface(g_hCalc);
    g_hCalc = nullptr;
    return 0;
}
