/// The plug-in manager and the contract every plug-in library fulfils.
/// @file
///
/// A plug-in exports, under these plain names and with the C calling
/// convention (the default; IAPP_EXPORT gives C linkage):
/// @code
///   IAPP_EXPORT int32_t Dll_Startup(IAPP_interface::IAppCore* core);  // required; 0 = started
///   IAPP_EXPORT int32_t Dll_Shutdown();                                // optional
/// @endcode
/// Dll_Startup registers the plug-in's interfaces; Dll_Shutdown withdraws
/// them and its listeners. What it leaves behind, the core takes out only
/// when the library's image leaves (IAPP_WITHDRAWN_LEFT_BEHIND), when others
/// may still hold pointers into it: one file loaded under two paths leaves
/// with the last of them. The image is unmapped only once no code of it can
/// be running on the thread that let it go (see the plug-in guide).
#ifndef IAPP_IPLUGINMAGR_H
#define IAPP_IPLUGINMAGR_H

#include "IAppTypes.h"

namespace IAPP_interface {

struct IAppCore;

/// Type of a plug-in's `Dll_Startup`, called once after its library was
/// loaded: 0 means started; any other result, or an exception, a failed start.
typedef int32_t (IAPP_CDECL* PluginStartupFn)(IAppCore* core);
/// Type of a plug-in's optional `Dll_Shutdown`, called once before its
/// library is freed, also after a failed start; the result is not used.
/// When the process exits without Instance_DestroyIAppCore on Linux, it runs
/// from an exit handler registered when Dll_Startup returned: before the
/// static objects that existed by then are destroyed, but after those first
/// built later (a function-local static first used in a listener, say).
/// A process that exits from anywhere, a listener included, still ends.
typedef int32_t (IAPP_CDECL* PluginShutdownFn)();

/// The plug-in manager, published by the core as "core_pluginmagr"
/// (IAPP_NAME_PLUGINMAGR). Never destroyed through this pointer.
///
/// Any thread may call it. A plug-in is known by the path it was loaded
/// under, exactly as given: two spellings of one file are two plug-ins.
struct IPluginMagr {
    /// Loads the library and starts it through its Dll_Startup, on this
    /// thread. A path that another thread is starting is waited for, and its
    /// result is this call's, where the wait can end: not inside a delivery
    /// or a drain of posted events, nor in a cycle of starts that wait for
    /// each other.
    /// @return 0 loaded and started, or already loaded under this exact path;
    ///         -1 otherwise (also while that path's Dll_Startup is still
    ///         running on this thread, from that path's own Dll_Shutdown,
    ///         which must not start it again, or where it may not be
    ///         waited for)
    virtual int32_t LoadPlugin(const WChar* path) = 0;
    /// Shuts the plug-in of this path down through its Dll_Shutdown, then
    /// lets its library go. On Windows each loaded plug-in holds the core's
    /// module; the hold goes with it, so that a bare FreeLibrary of a core
    /// whose plug-ins all came and went destroys the core.
    /// @return -1 for a null or empty path; 0 otherwise, loaded or not
    virtual int32_t UnloadPlugin(const WChar* path) = 0;
};

}  // namespace IAPP_interface

#endif  // IAPP_IPLUGINMAGR_H
