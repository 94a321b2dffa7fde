// The least a plug-in can be: it starts and stops and does nothing else, so
// that loading it measures the plug-in manager and the loader alone.
#include <stddef.h>

#include "IAppCore.h"

IAPP_EXPORT int32_t Dll_Startup(IAPP_interface::IAppCore*) { return 0; }
IAPP_EXPORT int32_t Dll_Shutdown() { return 0; }

// The plain loop of listener calls, built in a module of its own as the
// core's is, for comparison with the loop in the benchmark's executable.
IAPP_EXPORT void Bench_PlainLoop(IAPP_interface::IEventListener* const* listeners, size_t n, uint32_t eventId,
                                 uintptr_t param1, uintptr_t param2) {
    for (size_t i = 0; i < n; ++i) listeners[i]->OnEvent(eventId, param1, param2);
}
