// The module's entry point for loader notifications. The core is built and
// destroyed by static initialisation and destruction around it.
#include <windows.h>

#include "platform/ModuleLifetime.h"

// A process-detach with lpReserved set means the process is terminating:
// its other threads are gone and the plug-ins are detached already, so the
// core's destruction, which runs right after this, calls nothing foreign.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved) platform::NoteProcessTerminating();
    return TRUE;
}
