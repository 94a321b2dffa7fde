// The module's public surface: the one core and its two exports.
#include <type_traits>

#include "core/AppCoreImpl.h"

namespace {
// Built by the module's static initialisation on the loading thread, which
// thereby owns the event window; destroyed by its static destruction.
IAPP_interface::CAppCoreImpl g_AppCore;
}  // namespace

IAPP_CORE_API IAPP_interface::IAppCore* IAPP_CDECL Instance_CreateIAppCore() {
    g_AppCore.ArmExitRecord();
    return &g_AppCore;
}

IAPP_CORE_API void IAPP_CDECL Instance_DestroyIAppCore() { g_AppCore.Shutdown(APPCORE_CALLER()); }

// Hosts call the exports through these types: the conventions must agree.
static_assert(std::is_same<decltype(&Instance_CreateIAppCore), IAPP_interface::CreateIAppCoreFn>::value,
              "Instance_CreateIAppCore has the type hosts call it through");
static_assert(std::is_same<decltype(&Instance_DestroyIAppCore), IAPP_interface::DestroyIAppCoreFn>::value,
              "Instance_DestroyIAppCore has the type hosts call it through");
