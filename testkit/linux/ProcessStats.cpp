// Linux side of the test kit's process figures, from /proc/self.
#include "../ProcessStats.h"

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

namespace appcore {
namespace testkit {

ProcessStats CurrentProcessStats() {
    ProcessStats stats;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        unsigned long long size = 0, resident = 0;
        if (fscanf(f, "%llu %llu", &size, &resident) == 2)
            stats.memoryBytes = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        fclose(f);
    }
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++stats.handles;
        closedir(d);
        // ".", ".." and the descriptor of the listing itself.
        stats.handles = stats.handles >= 3 ? stats.handles - 3 : 0;
    }
    return stats;
}

}  // namespace testkit
}  // namespace appcore
