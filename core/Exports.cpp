// The module's public surface: the one core and its two exports.
#include <type_traits>

#include "core/AppCoreImpl.h"
#include "platform/ModuleLifetime.h"

namespace {
// Built by the module's static initialisation on the loading thread, which
// thereby owns the event window; destroyed by its static destruction.
IAPP_interface::CAppCoreImpl g_AppCore;
}  // namespace

IAPP_CORE_API IAPP_interface::IAppCore* IAPP_CDECL Instance_CreateIAppCore() {
    g_AppCore.ArmExitRecord();
    return &g_AppCore;
}

// The work of Instance_DestroyIAppCore, called from the code at from. The
// holds on the module that it may give back leave through the export's way
// out, which on Windows the platform writes (ModuleLifetime) so that no
// instruction of the module runs on the host's thread after them.
extern "C" platform::HoldsHandover* appcore_DestroyIAppCore(uintptr_t from) {
    return platform::HandOverHolds(g_AppCore.Shutdown(from));
}

#if !defined(_WIN32)
IAPP_CORE_API void IAPP_CDECL Instance_DestroyIAppCore() { (void)appcore_DestroyIAppCore(APPCORE_CALLER()); }
#endif

// Hosts call the exports through these types: the conventions must agree.
static_assert(std::is_same<decltype(&Instance_CreateIAppCore), IAPP_interface::CreateIAppCoreFn>::value,
              "Instance_CreateIAppCore has the type hosts call it through");
static_assert(std::is_same<decltype(&Instance_DestroyIAppCore), IAPP_interface::DestroyIAppCoreFn>::value,
              "Instance_DestroyIAppCore has the type hosts call it through");
