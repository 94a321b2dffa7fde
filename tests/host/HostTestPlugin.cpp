// Misbehaving plug-ins for inspect. The leaky one registers two interfaces
// and a listener and withdraws only one interface in Dll_Shutdown; the
// throwing one lets an exception out of Dll_Startup.
#include <stdexcept>

#include "IAppCore.h"

using namespace IAPP_interface;

#if !defined(THROW_IN_STARTUP)
namespace {

struct Listener : IEventListener {
    void OnEvent(uint32_t, uintptr_t, uintptr_t) override {}
};

int g_Kept, g_Withdrawn;
Listener g_Listener;
IAppCore* g_pCore = nullptr;
void* g_hWithdrawn = nullptr;

}  // namespace
#endif

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
#if defined(THROW_IN_STARTUP)
    (void)core;
    throw std::runtime_error("Dll_Startup gives up");
#else
    g_pCore = core;
    core->RegisterInterface(IAPP_TEXT("leaky_kept"), &g_Kept);
    g_hWithdrawn = core->RegisterInterface(IAPP_TEXT("leaky_withdrawn"), &g_Withdrawn);
    void* events = nullptr;
    if (core->QueryInterface(IAPP_NAME_EVENTMAGR, &events) == 0)
        static_cast<IEvent*>(events)->Subscribe(3, &g_Listener);
    return 0;
#endif
}

IAPP_EXPORT int32_t Dll_Shutdown() {
#if !defined(THROW_IN_STARTUP)
    if (g_pCore && g_hWithdrawn) g_pCore->UnregisterInterface(g_hWithdrawn);
#endif
    return 0;
}
