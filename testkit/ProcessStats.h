// What the test kit reads of its own process to tell a plug-in that leaks
// across reloads: one file per platform (linux/, win/).
#ifndef APPCORE_TESTKIT_PROCESSSTATS_H
#define APPCORE_TESTKIT_PROCESSSTATS_H

#include <stdint.h>

namespace appcore {
namespace testkit {

struct ProcessStats {
    uint64_t memoryBytes = 0;  // resident (Linux) or committed private (Windows) memory
    uint64_t handles = 0;      // open file descriptors (Linux) or handles (Windows)
};

// The process's figures now.
ProcessStats CurrentProcessStats();

}  // namespace testkit
}  // namespace appcore

#endif  // APPCORE_TESTKIT_PROCESSSTATS_H
