// Win32 side of the test kit's process figures.
#include "../ProcessStats.h"

#include <windows.h>
#include <psapi.h>

namespace appcore {
namespace testkit {

ProcessStats CurrentProcessStats() {
    ProcessStats stats;
    // The commit charge: private memory committed, what PrivateUsage of the
    // extended counters repeats (and Wine leaves at 0).
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        stats.memoryBytes = counters.PagefileUsage;
    DWORD handles = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &handles) && handles) {
        stats.handles = handles;
        return stats;
    }
    // Wine counts none: count the handle values that name something, in the
    // low range where a process with fewer than 16384 handles has them all.
    DWORD flags = 0;
    for (ULONG_PTR value = 4; value < (ULONG_PTR(1) << 16); value += 4)
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++stats.handles;
    return stats;
}

}  // namespace testkit
}  // namespace appcore
