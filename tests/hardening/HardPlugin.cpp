// Plug-ins for the hardening tests, one variant per definition:
//   HARD_STARTS      registers "hard_svc" in Dll_Startup, withdraws it in Dll_Shutdown
//   HARD_NO_STARTUP  a library without the plug-in exports
//   HARD_THROWS      a Dll_Startup that throws
#include <stdexcept>

#include "IAppCore.h"

using IAPP_interface::IAppCore;

#if defined(HARD_STARTS)
static int g_Service;
static IAppCore* g_Core;
static void* g_Handle;

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_Core = core;
    g_Handle = core->RegisterInterface(IAPP_TEXT("hard_svc"), &g_Service);
    return g_Handle ? 0 : 1;
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    if (g_Core && g_Handle) g_Core->UnregisterInterface(g_Handle);
    g_Handle = nullptr;
    return 0;
}
#elif defined(HARD_NO_STARTUP)
IAPP_EXPORT int32_t Something_Else() { return 0; }
#elif defined(HARD_THROWS)
static int g_Shutdowns;

IAPP_EXPORT int32_t Dll_Startup(IAppCore*) { throw std::runtime_error("start-up failed"); }

IAPP_EXPORT int32_t Dll_Shutdown() { return ++g_Shutdowns; }
#endif
