// CPluginMagr: loads plug-in libraries, starts them and shuts them down.
#ifndef PLUGINS_PLUGINMAGR_H
#define PLUGINS_PLUGINMAGR_H

#include "IAppCore.h"

namespace IAPP_interface {

class CForeignCalls;

class CPluginMagr : public IPluginMagr {
public:
    // What the core tells and does for the plug-in manager.
    struct Hooks {
        // Whether the calling thread may block until another thread's start
        // of a plug-in has ended. The core answers no inside a delivery and
        // inside a drain of posted events: the starting plug-in may need
        // exactly what that thread holds up.
        bool (*mayWait)(void* context);
        // Right before a plug-in's library is let go: whatever the plug-in
        // left in the core that points into [begin, end) is taken out.
        void (*beforeFree)(void* context, uintptr_t begin, uintptr_t end);
        // A plug-in has started, and a started one has been let go.
        void (*started)(void* context);
        void (*stopped)(void* context);
        void* context;
    };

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

    // Libraries are let go through calls, so that none is freed while its
    // code is still on the stack.
    void SetHooks(const Hooks& hooks, CForeignCalls* calls);

private:
    struct State;
    State* m_pState;
};

}  // namespace IAPP_interface

#endif  // PLUGINS_PLUGINMAGR_H
