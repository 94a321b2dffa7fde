// The plug-in manager and the contract every plug-in library fulfils.
//
// A plug-in exports, under these plain names and with the C calling
// convention (the default; IAPP_EXPORT gives C linkage):
//   IAPP_EXPORT int32_t Dll_Startup(IAPP_interface::IAppCore* core);  // required; 0 = started
//   IAPP_EXPORT int32_t Dll_Shutdown();                                // optional
// Dll_Startup registers the plug-in's interfaces; Dll_Shutdown withdraws
// them and its listeners, since the core withdraws nothing on its behalf.
#ifndef IAPP_IPLUGINMAGR_H
#define IAPP_IPLUGINMAGR_H

#include "IAppTypes.h"

namespace IAPP_interface {

struct IAppCore;

typedef int32_t (IAPP_CDECL* PluginStartupFn)(IAppCore* core);
typedef int32_t (IAPP_CDECL* PluginShutdownFn)();

// Published by the core as "core_pluginmagr". Never destroyed through this
// pointer.
struct IPluginMagr {
    // 0 loaded and started, or already loaded under this exact path; -1
    // otherwise (also while that path's Dll_Startup is still running).
    virtual int32_t LoadPlugin(const WChar* path) = 0;
    // -1 for a null or empty path; 0 otherwise.
    virtual int32_t UnloadPlugin(const WChar* path) = 0;
};

}  // namespace IAPP_interface

#endif  // IAPP_IPLUGINMAGR_H
