// The least a plug-in can be: it starts and stops and does nothing else, so
// that loading it measures the plug-in manager and the loader alone.
#include "IAppCore.h"

IAPP_EXPORT int32_t Dll_Startup(IAPP_interface::IAppCore*) { return 0; }
IAPP_EXPORT int32_t Dll_Shutdown() { return 0; }
