// The module's public surface: the one core and its two exports.
#include "core/AppCoreImpl.h"

namespace {
// Built by the module's static initialisation on the loading thread, which
// thereby owns the event window; destroyed by its static destruction.
IAPP_interface::CAppCoreImpl g_AppCore;
}  // namespace

IAPP_CORE_API IAPP_interface::IAppCore* Instance_CreateIAppCore() { return &g_AppCore; }

IAPP_CORE_API void Instance_DestroyIAppCore() { g_AppCore.Shutdown(); }
