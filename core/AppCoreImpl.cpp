#include "core/AppCoreImpl.h"

#include <exception>

#include "platform/ModuleLifetime.h"

namespace IAPP_interface {

namespace {
// Marks the core's own record on the event window: a tick that frees the
// libraries waiting for a point where no plug-in code is on the window
// thread's stack. It is never fired and never called.
void IAPP_CDECL SurePoint(int32_t, uint32_t*, uintptr_t*, uintptr_t*) {}
}  // namespace

CAppCoreImpl::CAppCoreImpl() : m_WindowThread(platform::CurrentThreadId()) {
    m_pInterfaceMap.reset(new CInterfaceMap(this));
    m_pPluginMagr.reset(new CPluginMagr(this, m_ForeignCalls, m_PluginHost));
    m_hPluginMagr = RegisterInterface(IAPP_NAME_PLUGINMAGR, static_cast<IPluginMagr*>(m_pPluginMagr.get()));
    m_pPluginLst.reset(new CPluginLst(this));
    m_hPluginLst = RegisterInterface(IAPP_NAME_PLUGINLST, static_cast<IPluginList*>(m_pPluginLst.get()));
    m_pEventMagr.reset(new CEventMagr(this, &m_ForeignCalls));
    m_hEventMagr = RegisterInterface(IAPP_NAME_EVENTMAGR, static_cast<IEvent*>(m_pEventMagr.get()));
    if (m_EventWnd.Create() == 1) m_EventWnd.AddHandler(this, &CAppCoreImpl::RunPostedEvent);
}

// The order that listeners and plug-ins see: the three services are
// withdrawn (events 2), the event window ends, every listener hears event 0,
// and the plug-ins are shut down in ascending path order. The services stay
// alive until the last Dll_Shutdown has returned, since a plug-in may have
// kept their pointers: by then posts are refused and there is nobody left to
// deliver to.
//
// At exit the other threads still run, and one of them may be inside a
// delivery for as long as its listener likes. The teardown waits for it no
// longer than kExitWaitMs; past that it gives up, as a Windows process exit
// does: nothing more is called, and nothing is freed or unmapped, since that
// delivery may still reach any listener, and so any plug-in's code.
void CAppCoreImpl::Teardown(bool atExit) {
    if (m_bTornDown.exchange(true)) return;
    // A listener's exception would end the process here, in a destructor.
    if (m_pEventMagr) {
        if (!atExit) {
            m_pEventMagr->DropListenerExceptions();
        } else if (!m_pEventMagr->CloseForExit(kExitWaitMs)) {
            m_bGivenUp = true;
            return;
        }
    }
    if (m_hPluginMagr) UnregisterInterface(m_hPluginMagr);
    m_hPluginMagr = nullptr;
    if (m_hPluginLst) UnregisterInterface(m_hPluginLst);
    m_hPluginLst = nullptr;
    if (m_hEventMagr) UnregisterInterface(m_hEventMagr);
    m_hEventMagr = nullptr;
    m_EventWnd.Destroy();
    if (m_pEventMagr) m_pEventMagr->UnsubscribeAll();
    if (m_pPluginMagr) m_pPluginMagr->UnloadAllPlugins();
}

// Only then are the services freed, each reset in turn, so that whatever
// still calls in finds the ones already gone null rather than half
// destroyed; whoever subscribed or loaded since hears event 0 or is shut
// down on the way.
CAppCoreImpl::~CAppCoreImpl() {
    platform::DisarmExitRecord(m_AtExit);
    if (platform::ProcessIsTerminating()) {
        Abandon();
        return;
    }
    // Destroyed from inside a delivery (the process exits from a listener,
    // with no exit record run first): this thread never returns to it.
    if (m_pEventMagr && m_pEventMagr->DeliveringOnThisThread()) GiveUpThisThread();
    Teardown(false);
    if (m_bGivenUp) {
        Keep();
        return;
    }
    m_pEventMagr.reset();
    m_pPluginLst.reset();
    // Null for whatever calls in from here on; the libraries still waiting
    // to be unmapped go with the manager, after the registry.
    std::unique_ptr<CPluginMagr> plugins(std::move(m_pPluginMagr));
    if (plugins) plugins->UnloadAllPlugins();
    m_pInterfaceMap.reset();
    plugins.reset();
}

// At a Windows process exit the plug-ins have been detached and their
// threads killed before the core is destroyed; the rules of that moment
// allow no call into them, nor into other libraries. So nothing is called
// and nothing freed: the process is ending.
void CAppCoreImpl::Abandon() {
    m_EventWnd.Abandon();
    m_ForeignCalls.Abandon();
    (void)m_pEventMagr.release();
    (void)m_pPluginLst.release();
    (void)m_pPluginMagr.release();
    (void)m_pInterfaceMap.release();
}

// The exit's teardown gave up: another thread may still be inside the
// services, so they stay as they are, and so do the libraries. The window
// goes as at any end; the services' addresses stay where a leak checker
// finds them, since they were kept on purpose.
void CAppCoreImpl::Keep() {
    m_ForeignCalls.Abandon();
    m_pKept[0] = m_pEventMagr.release();
    m_pKept[1] = m_pPluginLst.release();
    m_pKept[2] = m_pPluginMagr.release();
    m_pKept[3] = m_pInterfaceMap.release();
}

void CAppCoreImpl::ArmExitRecord() {
    if (m_bExitArmed.exchange(true)) return;
    m_AtExit.fn = &CAppCoreImpl::RunAtExit;
    m_AtExit.arg = this;
    platform::ArmExitRecord(m_AtExit);
}

void CAppCoreImpl::RunAtExit(void* core) { static_cast<CAppCoreImpl*>(core)->AtExit(); }

// What the exiting thread was in, it never returns to: a delivery it held
// the event manager's lock for, calls that would keep libraries mapped.
void CAppCoreImpl::GiveUpThisThread() {
    m_ForeignCalls.ForgetThisThread();
    if (m_pEventMagr) m_pEventMagr->AbandonThisThreadsDelivery();
}

// Also a start or shutdown that others wait for. Given up first, so that
// other threads, which a Dll_Shutdown may join, can finish their calls.
void CAppCoreImpl::AtExit() {
    GiveUpThisThread();
    if (m_pPluginMagr) m_pPluginMagr->AbandonThisThread();
    Teardown(true);
}

// A thread inside a delivery holds the event manager's lock, which the
// other thread's plug-in needs to announce what it registers; the window's
// thread inside a drain holds up every posted event that plug-in might wait
// for. Neither may wait for another thread's start or shutdown.
bool CAppCoreImpl::PluginHost::MayWait() {
    if (m_Core.m_pEventMagr && m_Core.m_pEventMagr->DeliveringOnThisThread()) return false;
    return !m_Core.m_EventWnd.DrainingOnThisThread();
}

// An image is leaving: what plug-ins left registered in it is withdrawn
// (event 2, with IAPP_WITHDRAWN_LEFT_BEHIND, so that tools can tell), and
// their listeners are taken off, so that no pointer into the freed image
// stays in the core. Every entry of a pass is out before its first
// announcement; a listener that throws at one stops none of the others, and
// the first exception reaches the caller at the end.
void CAppCoreImpl::PluginHost::ImageLeaving(uintptr_t begin, uintptr_t end) {
    CAppCoreImpl& core = m_Core;
    if (!core.m_pInterfaceMap) return;
    // A listener of these announcements may put pointers into the image
    // back (register one of its objects, subscribe one): the sweep goes
    // again until a pass finds nothing, so that nothing foreign runs between
    // the last look and the unmapping. One that keeps doing it has the rest
    // taken out unannounced.
    enum { kAnnouncedPasses = 4 };
    std::exception_ptr first;
    for (int pass = 0;; ++pass) {
        // A listener may also have loaded the file again under another path:
        // that life holds the image now, and what points into it is its own.
        if (pass > 0 && core.m_pPluginMagr && core.m_pPluginMagr->HoldsImageWithin(begin, end)) break;
        if (core.m_pEventMagr) core.m_pEventMagr->UnsubscribeWithin(begin, end);
        std::vector<WString> names;
        core.m_pInterfaceMap->RemoveWithin(begin, end, names);
        if (names.empty()) break;
        if (pass >= kAnnouncedPasses) continue;
        for (const WString& name : names) {
            try {
                core.FireEvent(IAPP_EVENT_UNREGISTERED, IAPP_WITHDRAWN_LEFT_BEHIND,
                               reinterpret_cast<uintptr_t>(name.c_str()), 1);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
    }
    if (first) std::rethrow_exception(first);
}

// On the window's thread the next tick is such a point: it runs from the
// host's message loop, below every plug-in's code. Elsewhere the library
// waits for the host's next Instance_DestroyIAppCore, or the core's end.
void CAppCoreImpl::PluginHost::NeedSurePoint() {
    if (platform::CurrentThreadId() != m_Core.m_WindowThread) return;
    m_Core.m_EventWnd.Post(PostedEvent{0, 0, 0, &SurePoint});
}

// Each plug-in's start arms a record of its own, so that the teardown
// comes before the static destructors of every plug-in loaded by then.
void CAppCoreImpl::PluginHost::AtExit() { m_Core.AtExit(); }

void* CAppCoreImpl::RegisterInterface(const WChar* name, void* pInterface) {
    if (!name || !pInterface || !m_pInterfaceMap) return nullptr;
    // Out of memory, Insert throws with the registry unchanged, and the
    // caller gets the exception before anything is announced.
    void* handle = m_pInterfaceMap->Insert(RefOf(name), pInterface);
    if (!handle) return nullptr;
    Fire(APPCORE_CALLER(), IAPP_EVENT_REGISTERED, 0, reinterpret_cast<uintptr_t>(name), 1);
    return handle;
}

int32_t CAppCoreImpl::UnregisterInterface(void* handle) {
    if (!handle || !m_pInterfaceMap) return -1;
    CInterfaceMap::Withdrawn entry;
    if (m_pInterfaceMap->Remove(handle, entry))
        Fire(APPCORE_CALLER(), IAPP_EVENT_UNREGISTERED, 0, reinterpret_cast<uintptr_t>(entry.Name()), 1);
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
    CForeignCalls::Frame in(&m_ForeignCalls, APPCORE_CALLER(), false);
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

int32_t CAppCoreImpl::FireEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) {
    return Fire(APPCORE_CALLER(), eventId, param1, param2, order);
}

int32_t CAppCoreImpl::Fire(uintptr_t from, uint32_t eventId, uintptr_t param1, uintptr_t param2, int32_t order) {
    if (!m_pEventMagr) return -1;
    return m_pEventMagr->FireFrom(from, eventId, param1, param2, order);
}

int32_t CAppCoreImpl::PostEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2,
                                PostEventCallback callback) {
    return PostEventOn(m_EventWnd, eventId, param1, param2, callback, &m_ForeignCalls, APPCORE_CALLER());
}

int32_t CAppCoreImpl::RunPostedEvent(PostedEvent& record) {
    if (record.callback == &SurePoint) {
        if (m_pPluginMagr) m_pPluginMagr->AtSurePoint(false);
        return 0;
    }
    return FirePostedEvent(*this, record, &m_ForeignCalls);
}

// The host's call, with no other thread in the core. The holds of the
// plug-ins gone leave only from the outermost call of a thread: below a
// call out (a listener's, a Dll_Startup's) the core's own frames would
// return into an image that may be gone; they wait for the next call.
int CAppCoreImpl::Shutdown(uintptr_t from) {
    int holds = 0;
    CForeignCalls::Frame in(&m_ForeignCalls, from, false);
    struct Done {
        CAppCoreImpl& core;
        const bool outermost;
        int& holds;
        ~Done() {
            if (core.m_pPluginMagr) core.m_pPluginMagr->AtSurePoint(true);
            if (outermost && core.m_pPluginMagr && !std::uncaught_exceptions()) holds = core.m_pPluginMagr->TakeHoldsToDrop();
        }
    };
    {
        Done done{*this, in.Outermost(), holds};
        if (m_pEventMagr) m_pEventMagr->UnsubscribeAll();
        if (m_pPluginMagr) m_pPluginMagr->UnloadAllPlugins();
    }
    return holds;
}

}  // namespace IAPP_interface
