// POSIX backend: only POSIX code belongs here.
#include "../ModuleLifetime.h"

extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
extern "C" void* __dso_handle;

namespace platform {

void HoldOwnModule() {}
void ReleaseOwnModuleNow() {}

// Registered with this module's handle: run by exit() in the reverse order
// of registration across all libraries, or by this module's own dlclose.
void RunBeforeEarlierExitHandlers(void (*fn)(void*), void* arg) { __cxa_atexit(fn, arg, &__dso_handle); }

void NoteProcessTerminating() {}
bool ProcessIsTerminating() { return false; }

}  // namespace platform
