// A plug-in for the test kit's Reload: it registers "reload_probe" and
// withdraws it again. With LEAK_MEMORY each start keeps 256 KiB that no
// shutdown frees; with LEAK_HANDLE each start opens a handle it never closes.
#include <string.h>

#if defined(LEAK_HANDLE)
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#endif
#endif

#include "IAppCore.h"

using namespace IAPP_interface;

namespace {
IAppCore* g_pCore = nullptr;
void* g_hProbe = nullptr;
int g_Probe;
#if defined(LEAK_MEMORY)
// Kept where the compiler cannot drop the allocation; lost with the image.
char* volatile g_pKept = nullptr;
#endif
}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
#if defined(LEAK_MEMORY)
    char* kept = new char[256 * 1024];
    memset(kept, 1, 256 * 1024);
    g_pKept = kept;
#endif
#if defined(LEAK_HANDLE)
#if defined(_WIN32)
    ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
#else
    open("/dev/null", O_RDONLY);
#endif
#endif
    g_hProbe = core->RegisterInterface(IAPP_TEXT("reload_probe"), &g_Probe);
    return 0;
}

IAPP_EXPORT int32_t Dll_Shutdown() {
    if (g_pCore && g_hProbe) g_pCore->UnregisterInterface(g_hProbe);
    g_hProbe = nullptr;
    return 0;
}
