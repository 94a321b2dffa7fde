// The application core: the one object a host takes from the core module.
//
// Host:
//   IAppCore* core = Instance_CreateIAppCore();   // same pointer every call
//   ... use it, run a message loop on the loading thread ...
//   Instance_DestroyIAppCore();                   // before unloading
#ifndef IAPP_IAPPCORE_H
#define IAPP_IAPPCORE_H

#include "IAppTypes.h"
#include "IEvent.h"
#include "IPluginList.h"
#include "IPluginMagr.h"

namespace IAPP_interface {

// Completion callback of PostEvent. Stage 0 runs on the posting thread before
// anything is queued and may rewrite the three values; stage 1 runs after the
// event was fired (on the window's thread) or when the post was refused (on
// the posting thread). The pointers are valid only during the call.
typedef void (IAPP_CDECL* PostEventCallback)(int32_t stage, uint32_t* eventId, uintptr_t* param1,
                                  uintptr_t* param2);

// Results report every refusal. The core throws nothing of its own: when
// memory runs out, the allocation failure reaches the caller as an exception
// and the operation has changed nothing (a post has had its stage-0 call
// only). Exceptions from listeners reach whoever fired the event.
struct IAppCore {
    // Handle of the new entry, or null for a null argument or a taken name.
    virtual void* RegisterInterface(const WChar* name, void* pInterface) = 0;
    // 0; -1 for a null handle.
    virtual int32_t UnregisterInterface(void* handle) = 0;
    // 0 and *out set when found (loading its plug-in on demand); -1 otherwise.
    virtual int32_t QueryInterface(const WChar* name, void** out) = 0;
    // Synchronous delivery on the calling thread; -1 without an event manager.
    virtual int32_t FireEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2,
                              int32_t order) = 0;
    // Queued for the loading thread's message loop: 0 queued, -1 refused.
    virtual int32_t PostEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2,
                              PostEventCallback callback) = 0;
    // The core is a static object of its module: never delete it.
    virtual ~IAppCore() {}
};

// Registry names of the core's own services.
#define IAPP_NAME_PLUGINMAGR IAPP_TEXT("core_pluginmagr")
#define IAPP_NAME_PLUGINLST IAPP_TEXT("core_pluginlst")
#define IAPP_NAME_EVENTMAGR IAPP_TEXT("core_eventmagr")

// The exports' types, for GetProcAddress/dlsym: C calling convention.
typedef IAppCore* (IAPP_CDECL* CreateIAppCoreFn)();
typedef void (IAPP_CDECL* DestroyIAppCoreFn)();

}  // namespace IAPP_interface

#if defined(IAPP_BUILDING_CORE)
#define IAPP_CORE_API IAPP_EXPORT
#else
#define IAPP_CORE_API IAPP_IMPORT
#endif

// The module's two exports, under these plain names.
IAPP_CORE_API IAPP_interface::IAppCore* IAPP_CDECL Instance_CreateIAppCore();
IAPP_CORE_API void IAPP_CDECL Instance_DestroyIAppCore();

#endif  // IAPP_IAPPCORE_H
