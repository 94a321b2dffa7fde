// CPluginMagr: loads plug-in libraries, starts them and shuts them down.
#ifndef PLUGINS_PLUGINMAGR_H
#define PLUGINS_PLUGINMAGR_H

#include "IAppCore.h"
#include "core/Lock.h"

namespace IAPP_interface {

class CPluginMagr : public IPluginMagr {
public:
    explicit CPluginMagr(IAppCore* owner);
    ~CPluginMagr();
    CPluginMagr(const CPluginMagr&) = delete;
    CPluginMagr& operator=(const CPluginMagr&) = delete;

    int32_t LoadPlugin(const WChar* path) override;
    int32_t UnloadPlugin(const WChar* path) override;

    // Shuts every plug-in down, smallest path first.
    void UnloadAllPlugins();

    // Serialises loading and unloading. Re-entrant, so Dll_Startup and
    // Dll_Shutdown may call back into the core on their own thread; the core
    // also holds it while it loads the plug-in for a name on demand.
    CLock& LoadLock();

private:
    int32_t Load(const WChar* path);

    struct State;
    State* m_pState;
};

}  // namespace IAPP_interface

#endif  // PLUGINS_PLUGINMAGR_H
