#include "core/AppCoreImpl.h"

namespace IAPP_interface {

CAppCoreImpl::CAppCoreImpl() {
    m_EventWnd.SetDiscard(&DiscardPostedEvent);
    m_pInterfaceMap.reset(new CInterfaceMap(this));
    m_pPluginMagr.reset(new CPluginMagr(this));
    m_pPluginMagr->SetWaitPolicy(&CAppCoreImpl::MayWaitForStart, this);
    m_hPluginMagr = RegisterInterface(IAPP_NAME_PLUGINMAGR, static_cast<IPluginMagr*>(m_pPluginMagr.get()));
    m_pPluginLst.reset(new CPluginLst(this));
    m_hPluginLst = RegisterInterface(IAPP_NAME_PLUGINLST, static_cast<IPluginList*>(m_pPluginLst.get()));
    m_pEventMagr.reset(new CEventMagr(this));
    m_hEventMagr = RegisterInterface(IAPP_NAME_EVENTMAGR, static_cast<IEvent*>(m_pEventMagr.get()));
    if (m_EventWnd.Create() == 1) m_EventWnd.AddHandler(this, &CAppCoreImpl::RunPostedEvent);
}

// The order that listeners and plug-ins see: the three services are
// withdrawn (events 2), the event window ends, every listener hears event 0,
// and the plug-ins are shut down in ascending path order. The services stay
// alive until the last Dll_Shutdown has returned, since a plug-in may have
// kept their pointers: by then posts are refused and there is nobody left to
// deliver to. Only then are they freed, each reset in turn, so that whatever
// still calls in finds the ones already gone null rather than half destroyed.
CAppCoreImpl::~CAppCoreImpl() {
    // A listener's exception would end the process here, in a destructor.
    if (m_pEventMagr) m_pEventMagr->DropListenerExceptions();
    if (m_hPluginMagr) UnregisterInterface(m_hPluginMagr);
    m_hPluginMagr = nullptr;
    if (m_hPluginLst) UnregisterInterface(m_hPluginLst);
    m_hPluginLst = nullptr;
    if (m_hEventMagr) UnregisterInterface(m_hEventMagr);
    m_hEventMagr = nullptr;
    m_EventWnd.Destroy();
    if (m_pEventMagr) m_pEventMagr->UnsubscribeAll();
    if (m_pPluginMagr) m_pPluginMagr->UnloadAllPlugins();
    // Whoever subscribed or loaded since hears event 0 or is shut down here.
    m_pEventMagr.reset();
    m_pPluginLst.reset();
    m_pPluginMagr.reset();
    m_pInterfaceMap.reset();
}

void* CAppCoreImpl::RegisterInterface(const WChar* name, void* pInterface) {
    if (!name || !pInterface || !m_pInterfaceMap) return nullptr;
    // Out of memory, Insert throws with the registry unchanged, and the
    // caller gets the exception before anything is announced.
    void* handle = m_pInterfaceMap->Insert(RefOf(name), pInterface);
    if (!handle) return nullptr;
    FireEvent(IAPP_EVENT_REGISTERED, 0, reinterpret_cast<uintptr_t>(name), 1);
    return handle;
}

int32_t CAppCoreImpl::UnregisterInterface(void* handle) {
    if (!handle || !m_pInterfaceMap) return -1;
    WString name;
    if (m_pInterfaceMap->Remove(handle, name))
        FireEvent(IAPP_EVENT_UNREGISTERED, 0, reinterpret_cast<uintptr_t>(name.c_str()), 1);
    return 0;
}

int32_t CAppCoreImpl::QueryInterface(const WChar* name, void** out) {
    if (!name || !out || !m_pInterfaceMap) return -1;
    // Borrowed, not copied: a look-up allocates nothing.
    const WNameRef key = RefOf(name);
    if (void* found = m_pInterfaceMap->Find(key)) {
        *out = found;
        return 0;
    }
    if (!m_pPluginLst || !m_pPluginMagr) return -1;
    // No lock is held from here on. A name that no record provides fails
    // without waiting for anyone; two threads asking for the same name start
    // its plug-in once, the second waiting for the first's start where that
    // wait can end (CPluginMagr).
    PluginInfo info;
    if (m_pPluginLst->FindPlugin(name, info) != 0) return -1;
    // FindPlugin yields only records whose path ends within its field.
    if (m_pPluginMagr->LoadPlugin(info.path) != 0) return -1;
    void* found = m_pInterfaceMap->Find(key);
    if (!found) return -1;
    *out = found;
    return 0;
}

// A thread inside a delivery holds the event manager's lock, which the
// starting plug-in needs to announce what it registers; the window's thread
// inside a drain holds up every posted event the starting plug-in might wait
// for. Neither may wait for another thread's start.
bool CAppCoreImpl::MayWaitForStart(void* context) {
    CAppCoreImpl& core = *static_cast<CAppCoreImpl*>(context);
    if (core.m_pEventMagr && core.m_pEventMagr->DeliveringOnThisThread()) return false;
    return !core.m_EventWnd.DrainingOnThisThread();
}

int32_t CAppCoreImpl::FireEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) {
    if (!m_pEventMagr) return -1;
    return m_pEventMagr->Fire(eventId, param1, param2, order);
}

int32_t CAppCoreImpl::PostEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2,
                                PostEventCallback callback) {
    return PostEventOn(m_EventWnd, eventId, param1, param2, callback);
}

int32_t CAppCoreImpl::RunPostedEvent(void* data) { return FirePostedEvent(*this, data); }

void CAppCoreImpl::Shutdown() {
    if (m_pEventMagr) m_pEventMagr->UnsubscribeAll();
    if (m_pPluginMagr) m_pPluginMagr->UnloadAllPlugins();
}

}  // namespace IAPP_interface
