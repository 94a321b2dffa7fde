// Win32 side of the test kit's process figures.
#include "../ProcessStats.h"

#include <windows.h>
#include <psapi.h>

namespace appcore {
namespace testkit {

ProcessStats CurrentProcessStats() {
    ProcessStats stats;
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (::K32GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                  sizeof counters))
        stats.memoryBytes = counters.PrivateUsage;
    DWORD handles = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &handles)) stats.handles = handles;
    return stats;
}

}  // namespace testkit
}  // namespace appcore
