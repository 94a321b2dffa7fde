// A plug-in for the test kit's Reload: it registers "reload_probe" and
// withdraws it again. With LEAK_MEMORY each start keeps 256 KiB that no
// shutdown frees; with LEAK_HANDLE each start opens a handle it never closes.
// The memory is mapped, not allocated, so that a leak checker at exit does
// not take the fixture's purpose for a fault of the test.
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#endif

#include "IAppCore.h"

using namespace IAPP_interface;

namespace {
IAppCore* g_pCore = nullptr;
void* g_hProbe = nullptr;
int g_Probe;
}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAppCore* core) {
    g_pCore = core;
#if defined(LEAK_MEMORY)
    const size_t size = 256 * 1024;
#if defined(_WIN32)
    void* kept = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    void* kept = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (kept == MAP_FAILED) kept = nullptr;
#endif
    if (kept) memset(kept, 1, size);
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
