// CAppCoreImpl: the application core, one static object per loaded module.
#ifndef CORE_APPCOREIMPL_H
#define CORE_APPCOREIMPL_H

#include <atomic>
#include <memory>

#include "IAppCore.h"
#include "core/ForeignCalls.h"
#include "core/InterfaceMap.h"
#include "events/EventMagr.h"
#include "events/EventWnd.h"
#include "events/PostedEvent.h"
#include "platform/ModuleLifetime.h"
#include "plugins/PluginLst.h"
#include "plugins/PluginMagr.h"

namespace IAPP_interface {

class CAppCoreImpl : public IAppCore {
public:
    CAppCoreImpl();
    ~CAppCoreImpl() override;
    CAppCoreImpl(const CAppCoreImpl&) = delete;
    CAppCoreImpl& operator=(const CAppCoreImpl&) = delete;

    void* RegisterInterface(const WChar* name, void* pInterface) override;
    int32_t UnregisterInterface(void* handle) override;
    int32_t QueryInterface(const WChar* name, void** out) override;
    int32_t FireEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) override;
    int32_t PostEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2,
                      PostEventCallback callback) override;

    // The event window's handler: fires one PostedEvent and completes it.
    int32_t RunPostedEvent(PostedEvent& record);

    // Instance_DestroyIAppCore, called from the code at from: drops every
    // subscription, then every plug-in. Returns how many holds on the core's
    // module the call may give back on its way out: those of the plug-ins
    // gone, when nothing of the core is below the call on this thread.
    int Shutdown(uintptr_t from);

    // The ordered part of the destruction, run once: by the destructor, or
    // earlier at process exit (atExit), while the plug-ins are still whole.
    void Teardown(bool atExit);

    // Arms, once, the core's own record that runs the teardown at process
    // exit: at the host's first Instance_CreateIAppCore, which comes after
    // the core's static destructor was registered, so that it runs first.
    void ArmExitRecord();

    // How long the teardown at exit waits for another thread's delivery to
    // end before it gives up.
    enum : uint32_t { kExitWaitMs = 200 };

private:
    // What the core does around a plug-in's life, for the plug-in manager.
    class PluginHost final : public CPluginMagr::Host {
    public:
        explicit PluginHost(CAppCoreImpl& core) : m_Core(core) {}
        bool MayWait() override;
        void ImageLeaving(uintptr_t begin, uintptr_t end) override;
        void NeedSurePoint() override;
        void AtExit() override;

    private:
        CAppCoreImpl& m_Core;
    };

    int32_t Fire(uintptr_t from, uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order);
    // The process is terminating: nothing foreign may be called, and
    // nothing needs to be freed.
    void Abandon();
    void Keep();
    // The process exits on this thread.
    void AtExit();
    static void RunAtExit(void* core);
    void GiveUpThisThread();

    std::atomic<bool> m_bTornDown{false};
    bool m_bGivenUp = false;  // by the teardown at exit
    std::atomic<bool> m_bExitArmed{false};
    platform::ExitRecord m_AtExit;
    void* m_pKept[4] = {};
    // The thread that loaded the module, and owns the event window.
    const platform::ThreadId m_WindowThread;

    // First, so that it outlives every service: their calls cross the
    // core's edge through it.
    CForeignCalls m_ForeignCalls;
    PluginHost m_PluginHost{*this};
    std::unique_ptr<CInterfaceMap> m_pInterfaceMap;
    void* m_hPluginMagr = nullptr;
    std::unique_ptr<CPluginMagr> m_pPluginMagr;
    void* m_hPluginLst = nullptr;
    std::unique_ptr<CPluginLst> m_pPluginLst;
    void* m_hEventMagr = nullptr;
    std::unique_ptr<CEventMagr> m_pEventMagr;
    CEventWnd<CAppCoreImpl, PostedEvent> m_EventWnd;
};

}  // namespace IAPP_interface

#endif  // CORE_APPCOREIMPL_H
