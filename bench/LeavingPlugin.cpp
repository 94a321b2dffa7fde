// A plug-in that registers one interface at its start, under a name of its
// own image, and leaves it behind at its shutdown: the core's sweep of the
// freed image takes it out. Copies of it give the benchmarks many plug-ins.
#include "IAppCore.h"

namespace {
struct Service {
    int unused;
} g_Service;
}  // namespace

IAPP_EXPORT int32_t Dll_Startup(IAPP_interface::IAppCore* core) {
    // "bench_" and the image's address in hex: one name per loaded copy.
    IAPP_interface::WChar name[32] = {'b', 'e', 'n', 'c', 'h', '_'};
    uintptr_t at = reinterpret_cast<uintptr_t>(&g_Service);
    int i = 6;
    for (int shift = static_cast<int>(sizeof at * 8) - 4; shift >= 0; shift -= 4)
        name[i++] = static_cast<IAPP_interface::WChar>("0123456789abcdef"[(at >> shift) & 15]);
    name[i] = 0;
    return core->RegisterInterface(name, &g_Service) ? 0 : -1;
}

IAPP_EXPORT int32_t Dll_Shutdown() { return 0; }
