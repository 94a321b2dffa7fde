// Versions of one plug-in for appcore watch to reload. Each registers
// "watched" (an int holding its VERSION) and says on appcore_log when it
// starts and shuts down. With START_FAILS its Dll_Startup returns -1, with
// START_CRASHES it crashes there. With USER it is another plug-in, whose
// start asks for "watched" and registers "watched_user".
#include <stdio.h>

#include "IAppCore.h"
#include "IHostLog.h"

using namespace IAPP_interface;

namespace {

IAppCore* g_pCore = nullptr;
void* g_hMine = nullptr;
int g_Mine = VERSION;

void Say(const char* what) {
    void* log = nullptr;
    if (g_pCore && g_pCore->QueryInterface(APPCORE_NAME_LOG, &log) == 0)
        static_cast<appcore::IHostLog*>(log)->Write(PLUGIN_ID, what);
}

}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
#if defined(START_CRASHES)
    // Not null, which UBSan would catch first.
    volatile int* volatile nowhere = reinterpret_cast<int*>(16);
    *nowhere = 1;
#endif
#if defined(START_FAILS)
    Say("refusing to start");
    return -1;
#endif
    char text[64];
#if defined(USER)
    void* watched = nullptr;
    if (core->QueryInterface(IAPP_TEXT("watched"), &watched) != 0) return -1;
    snprintf(text, sizeof text, "got watched version %d", *static_cast<int*>(watched));
    Say(text);
    g_hMine = core->RegisterInterface(IAPP_TEXT("watched_user"), &g_Mine);
#else
    g_hMine = core->RegisterInterface(IAPP_TEXT("watched"), &g_Mine);
    snprintf(text, sizeof text, "version %d started", VERSION);
    Say(text);
#endif
    return 0;
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    char text[64];
    snprintf(text, sizeof text, "version %d shut down", VERSION);
    Say(text);
    if (g_pCore && g_hMine) g_pCore->UnregisterInterface(g_hMine);
    g_hMine = nullptr;
    return 0;
}
