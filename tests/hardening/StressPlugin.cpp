// A plug-in whose entry points run the stress test's mix of operations,
// then register or withdraw the name it is built under (STRESS_NAME).
#include "IAppCore.h"
#include "hardening/StressOps.h"

using namespace IAPP_interface;

namespace {
IAppCore* g_pCore = nullptr;
test::IStressOps* g_pOps = nullptr;
void* g_hOwn = nullptr;
int g_Object;
}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
    void* ops = nullptr;
    g_pOps = core->QueryInterface(STRESS_OPS_NAME, &ops) == 0 ? static_cast<test::IStressOps*>(ops) : nullptr;
    if (g_pOps) g_pOps->Act("Dll_Startup");
    g_hOwn = core->RegisterInterface(STRESS_NAME, &g_Object);
    return 0;
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    if (g_pOps) g_pOps->Act("Dll_Shutdown");
    if (g_hOwn) g_pCore->UnregisterInterface(g_hOwn);
    g_hOwn = nullptr;
    return 0;
}
