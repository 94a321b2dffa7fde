/// The application core: the one object a host takes from the core module.
/// @file
///
/// Host:
/// @code
///   IAppCore* core = Instance_CreateIAppCore();   // same pointer every call
///   ... use it, run a message loop on the loading thread ...
///   Instance_DestroyIAppCore();                   // before unloading
/// @endcode
#ifndef IAPP_IAPPCORE_H
#define IAPP_IAPPCORE_H

#include "IAppTypes.h"
#include "IEvent.h"
#include "IPluginList.h"
#include "IPluginMagr.h"

namespace IAPP_interface {

/// Completion callback of IAppCore::PostEvent. Stage 0 runs on the posting
/// thread before anything is queued and may rewrite the three values; stage 1
/// runs after the event was fired (on the window's thread) or when the post
/// was refused (on the posting thread). The pointers are valid only during
/// the call.
///
/// Stage 1 does not come for a post still queued when the core module is
/// unloaded, nor when a listener threw while the event was fired.
typedef void (IAPP_CDECL* PostEventCallback)(int32_t stage, uint32_t* eventId, uintptr_t* param1,
                                  uintptr_t* param2);

/// The application core, for the host and for every plug-in. Any thread may
/// call any operation.
///
/// Results report every refusal. The core throws nothing of its own: when
/// memory runs out, the allocation failure reaches the caller as an exception
/// and the operation has changed nothing (a post has had its stage-0 call
/// only). Exceptions from listeners reach whoever fired the event.
struct IAppCore {
    /// Publishes an interface under a name, then announces it as event 1
    /// (IAPP_EVENT_REGISTERED) to every listener before it returns.
    /// @param name        the name, copied; names compare code unit by code unit
    /// @param pInterface  the interface, neither owned nor called by the core
    /// @return the handle of the new entry, for UnregisterInterface; null for
    ///         a null argument or a taken name
    virtual void* RegisterInterface(const WChar* name, void* pInterface) = 0;
    /// Withdraws the entry of a handle, then announces it as event 2
    /// (IAPP_EVENT_UNREGISTERED) before it returns.
    /// @return 0, also for a handle that matches no entry (and no event);
    ///         -1 for a null handle
    virtual int32_t UnregisterInterface(void* handle) = 0;
    /// Looks a name up. For a name nobody has registered, the plug-in that
    /// the catalogue names for it is loaded and started on this thread
    /// (IPluginMagr::LoadPlugin), and the name is looked up again.
    /// @param name  the name to look up
    /// @param out   receives the interface; written only when the result is 0
    /// @return 0 when found (loading its plug-in on demand); -1 otherwise,
    ///         also when another thread is starting that plug-in and this one
    ///         may not wait for it (see IPluginMagr::LoadPlugin)
    virtual int32_t QueryInterface(const WChar* name, void** out) = 0;
    /// Synchronous delivery on the calling thread: every listener's
    /// IEventListener::OnEvent has run when it returns (IEvent::Fire).
    /// @param eventId         what happened; 0 to 2 are the core's own
    /// @param param1, param2  pointer-sized values whose meaning the id sets
    /// @param order           0: levels 5 down to 0; any other value: 0 up to 5
    /// @return 0; -1 without an event manager
    virtual int32_t FireEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2,
                              int32_t order) = 0;
    /// Queued for the thread that loaded the core module, which fires the
    /// event with order 1 about two ticks of its 100 ms timer later, and only
    /// while it dispatches messages. A core that could not create its window
    /// accepts posts and never fires them.
    /// @param eventId, param1, param2  the event, as FireEvent takes it
    /// @param callback                 told at stage 0 and 1; may be null
    /// @return 0 queued; -1 refused, after the stage-1 call: the event
    ///         window is gone (the core module is being unloaded)
    virtual int32_t PostEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2,
                              PostEventCallback callback) = 0;
    /// The core is a static object of its module: never delete it.
    virtual ~IAppCore() {}
};

/// Registry name of the core's plug-in manager, an IPluginMagr.
#define IAPP_NAME_PLUGINMAGR IAPP_TEXT("core_pluginmagr")
/// Registry name of the core's plug-in catalogue, an IPluginList.
#define IAPP_NAME_PLUGINLST IAPP_TEXT("core_pluginlst")
/// Registry name of the core's event manager, an IEvent.
#define IAPP_NAME_EVENTMAGR IAPP_TEXT("core_eventmagr")

/// Type of the export Instance_CreateIAppCore, for GetProcAddress or dlsym.
typedef IAppCore* (IAPP_CDECL* CreateIAppCoreFn)();
/// Type of the export Instance_DestroyIAppCore, for GetProcAddress or dlsym.
typedef void (IAPP_CDECL* DestroyIAppCoreFn)();

}  // namespace IAPP_interface

/// @def IAPP_CORE_API
/// Marks the core module's two exports: IAPP_EXPORT while the core itself is
/// built (IAPP_BUILDING_CORE), IAPP_IMPORT for everybody else.
#if defined(IAPP_BUILDING_CORE)
#define IAPP_CORE_API IAPP_EXPORT
#else
#define IAPP_CORE_API IAPP_IMPORT
#endif

/// The application core: the same pointer on every call, from the module's
/// load until its unload, never null. An export of the core module under
/// this plain name.
IAPP_CORE_API IAPP_interface::IAppCore* IAPP_CDECL Instance_CreateIAppCore();
/// Drops every subscription (each listener hears event 0), then shuts every
/// plug-in down and unloads it, in ascending order of its path. The core
/// stays usable. Call it before the module is unloaded. On Windows every
/// plug-in loaded since the last such call holds the core's module, so that
/// a bare FreeLibrary leaves the core loaded until this call; the call gives
/// those holds back once it has returned (a thread of the core's own drops
/// them, ending in FreeLibraryAndExitThread, while the caller's thread waits
/// outside the module), so that when it returns the module is gone if the
/// host had let it go, and the host's own FreeLibrary unloads it otherwise.
/// Called from inside a listener or a plug-in's entry point, it keeps the
/// holds for the next call. An export of the core module under this plain
/// name.
IAPP_CORE_API void IAPP_CDECL Instance_DestroyIAppCore();

#endif  // IAPP_IAPPCORE_H
