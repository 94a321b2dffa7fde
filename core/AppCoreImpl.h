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

    // Instance_DestroyIAppCore: drops every subscription, then every plug-in.
    void Shutdown();

    // The ordered part of the destruction, run once: by the destructor, or
    // earlier at process exit, while the plug-ins are still whole.
    void Teardown();

private:
    static bool MayWaitForStart(void* context);
    static bool Delivering(void* context);
    static void TakeOutWithin(void* context, uintptr_t begin, uintptr_t end);
    static void PluginStarted(void* context);
    static void PluginStopped(void* context);
    static void TeardownAtExit(void* context);
    // The process is terminating: nothing foreign may be called, and
    // nothing needs to be freed.
    void Abandon();

    std::atomic<bool> m_bTornDown{false};
    // Holds on the module of plug-ins stopped since; Instance_DestroyIAppCore
    // gives them back at its end, at once: the host holds the module while
    // it calls, so that an unload right after is as synchronous as ever.
    std::atomic<int> m_nHoldsToDrop{0};

    // First, so that it outlives every service: their teardown frees
    // libraries through it.
    CForeignCalls m_ForeignCalls;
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
