// The core module as appcore holds it, and the listener that traces events.
#ifndef APPCORE_HOST_H
#define APPCORE_HOST_H

#include <functional>
#include <string>

#include "IAppCore.h"
#include "IHostLog.h"
#include "Report.h"
#include "host/CoreModule.h"
#include "host/Plugin.h"
#include "host/PluginLibrary.h"
#include "platform/DynamicLibrary.h"

namespace appcore {

enum ExitCode { kSuccess = 0, kFailed = 1, kBadInput = 2 };

// The host library's loader of the core module.
using host::CoreModule;

// Writes every event it hears as a timeline line; for events 1 and 2 the
// name too, read while the delivery lasts. observe, when set, hears each
// event after it was written (still inside the delivery).
class Tracer : public IAPP_interface::IEventListener, public IHostLog {
public:
    typedef std::function<void(uint32_t id, uintptr_t p1, uintptr_t p2, const std::string& name)> Observer;

    explicit Tracer(Report& report) : m_Report(report) {}
    void SetPhase(const std::string& phase) { m_Phase = phase; }
    void SetObserver(Observer observe) { m_Observe = std::move(observe); }
    // Hears each line a plug-in writes, after it was reported.
    void SetLogObserver(std::function<void(const std::string& from, const std::string& text)> observe) {
        m_ObserveLog = std::move(observe);
    }

    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override;
    void Write(const char* source, const char* text) override;

private:
    Report& m_Report;
    std::string m_Phase;
    Observer m_Observe;
    std::function<void(const std::string&, const std::string&)> m_ObserveLog;
};

// Subscribes a listener for the length of a scope. The core may outlive the
// module handle (another handle to the same library keeps it), so a listener
// that goes away first must be taken off while the core is still reachable.
class ScopedSubscription {
public:
    ScopedSubscription(const CoreModule& module, IAPP_interface::IEvent* events,
                       IAPP_interface::IEventListener* listener, int32_t level)
        : m_Module(module), m_pEvents(events), m_pListener(listener) {
        m_pEvents->Subscribe(level, m_pListener);
    }
    ~ScopedSubscription() {
        if (m_Module.Core()) m_pEvents->Unsubscribe(m_pListener);
    }
    ScopedSubscription(const ScopedSubscription&) = delete;
    ScopedSubscription& operator=(const ScopedSubscription&) = delete;

private:
    const CoreModule& m_Module;
    IAPP_interface::IEvent* m_pEvents;
    IAPP_interface::IEventListener* m_pListener;
};

// Why a file cannot be a module of this program, found before anything opens
// it: no regular file, or one built for another architecture (named as such,
// not left to the loader's own message); kind is "plug-in" or "library".
// Empty when it may be one.
std::string UnusableModule(const platform::WString& path, const std::string& kind);

// CoreModule::Load, after UnusableModule.
bool LoadCoreModule(CoreModule& module, const platform::WString& path, std::string* error);

// Why a library is not a usable plug-in, or empty when it is one.
std::string PluginProblem(const platform::WString& path, bool* hasShutdown = nullptr);

}  // namespace appcore

#endif  // APPCORE_HOST_H
