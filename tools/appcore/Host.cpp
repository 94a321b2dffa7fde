/*
 * Vets module files before they are loaded and writes events and log lines to the report.
 * LoadCoreModule and PluginProblem both go through UnusableModule first and reach the loader only
 * when it returns an empty string. Tracer reports what it hears and then passes it to an observer,
 * if one is set.
 */
#include "Host.h"

#include "LoadFailure.h"
#include "ModuleHeader.h"
#include "host/FileSystem.h"

namespace appcore {

using namespace IAPP_interface;

std::string UnusableModule(const platform::WString& path, const std::string& kind) {
    // Asked first, so that a FIFO or a device is never read.
    const std::string notAFile = host::WhyNotAFile(path);
    if (!notAFile.empty()) return notAFile;
    return ForeignModule(path, kind);
}

bool LoadCoreModule(CoreModule& module, const platform::WString& path, std::string* error) {
    const std::string unusable = UnusableModule(path, "library");
    if (!unusable.empty()) {
        // A refusal also drops whatever core the module held before, so the caller is not left
        // with the earlier one.
        module.Unload();
        *error = CoreModule::Refusal(path, unusable);
        return false;
    }
    return module.Load(path, error);
}

void Tracer::OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) {
    const std::string name = host::EventName(id, p2);
    Json fields{{"id", id}, {"p1", p1}, {"p2", p2}};
    std::string text = "event " + EventId(id) + " (" + std::to_string(p1) + ", ";
    // When p2 is zero there is no name to show, and the event takes the plain numeric form below.
    if ((id == IAPP_EVENT_REGISTERED || id == IAPP_EVENT_UNREGISTERED) && p2) {
        fields["name"] = name;
        text += Hex(p2) + (id == IAPP_EVENT_REGISTERED ? ") registered " : ") withdrawn ") + Quoted(name);
    } else {
        text += std::to_string(p2) + ")";
        if (id == IAPP_EVENT_UNSUBSCRIBED) text += " every listener dropped";
    }
    if (!m_Phase.empty()) fields["phase"] = m_Phase;
    m_Report.Line("event", fields, text);
    if (m_Observe) m_Observe(id, p1, p2, name);
}

void Tracer::Write(const char* source, const char* text) {
    // A std::string must not be built from a null pointer, so null becomes empty.
    const std::string from = source ? source : "";
    const std::string said = text ? text : "";
    m_Report.Line("log", Json{{"from", from}, {"text", said}}, from + ": " + said);
    if (m_ObserveLog) m_ObserveLog(from, said);
}

std::string PluginProblem(const platform::WString& path, bool* hasShutdown) {
    const std::string unusable = UnusableModule(path, "plug-in");
    if (!unusable.empty()) return unusable;
    std::string why;
    // Opened only for this check and gone on return. Dll_Startup is looked up but not called.
    host::PluginLibrary library;
    if (!library.Open(path, &why)) return "not a loadable library: " + ExplainLoadFailure(path, why).text;
    // Set as soon as the library opens, even if Dll_Startup then proves missing; on the earlier
    // returns it stays untouched.
    if (hasShutdown) *hasShutdown = library.HasShutdown();
    if (!library.HasStartup()) return "the library does not export Dll_Startup";
    return std::string();
}

}  // namespace appcore
