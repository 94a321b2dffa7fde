// CPluginMagr: loads plug-in libraries, starts them and shuts them down.
#ifndef PLUGINS_PLUGINMAGR_H
#define PLUGINS_PLUGINMAGR_H

#include "IAppCore.h"

namespace IAPP_interface {

class CPluginMagr : public IPluginMagr {
public:
    // Says whether the calling thread may block until another thread's start
    // of a plug-in has ended. The core answers no inside a delivery and
    // inside a drain of posted events: the starting plug-in may need exactly
    // what that thread holds up.
    typedef bool (*MayWaitFn)(void* context);

    explicit CPluginMagr(IAppCore* owner);
    ~CPluginMagr();
    CPluginMagr(const CPluginMagr&) = delete;
    CPluginMagr& operator=(const CPluginMagr&) = delete;

    // Thread-safe. A path that another thread is starting is waited for
    // where the wait can end, else refused with -1 at once.
    int32_t LoadPlugin(const WChar* path) override;
    int32_t UnloadPlugin(const WChar* path) override;

    // Shuts every plug-in down, smallest path first.
    void UnloadAllPlugins();

    void SetWaitPolicy(MayWaitFn mayWait, void* context);

private:
    struct State;
    State* m_pState;
};

}  // namespace IAPP_interface

#endif  // PLUGINS_PLUGINMAGR_H
