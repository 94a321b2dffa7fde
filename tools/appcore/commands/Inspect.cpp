// appcore inspect: one plug-in started and shut down in a fresh core, in a
// child, and what it left behind.
#include <algorithm>
#include <mutex>
#include <set>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "LoadFailure.h"
#include "host/FileSystem.h"
#include "host/MessageLoop.h"

using namespace IAPP_interface;
using platform::WString;

namespace appcore {

namespace {

// The core the inspected plug-in is given: the real one, with the names
// that its questions did not find written down, so that a failed start can
// say what it missed. The plug-in's library is held here until the core is
// gone, so no call of its own needs the core to see where it came from.
class NotingCore : public IAppCore {
public:
    void Attach(IAppCore* real) { m_pReal = real; }
    void* RegisterInterface(const WChar* name, void* p) override { return m_pReal->RegisterInterface(name, p); }
    int32_t UnregisterInterface(void* handle) override { return m_pReal->UnregisterInterface(handle); }
    int32_t QueryInterface(const WChar* name, void** out) override {
        const int32_t rc = m_pReal->QueryInterface(name, out);
        if (rc != 0 && name) {
            const std::string missed = platform::ToUtf8(name);
            std::lock_guard<std::mutex> lock(m_Lock);
            if (std::find(m_Missed.begin(), m_Missed.end(), missed) == m_Missed.end()) m_Missed.push_back(missed);
        }
        return rc;
    }
    int32_t FireEvent(uint32_t id, uintptr_t p1, uintptr_t p2, int32_t order) override {
        return m_pReal->FireEvent(id, p1, p2, order);
    }
    int32_t PostEvent(uint32_t id, uintptr_t p1, uintptr_t p2, PostEventCallback callback) override {
        return m_pReal->PostEvent(id, p1, p2, callback);
    }
    // The names asked for and not found, in the order first asked.
    std::vector<std::string> Missed() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Missed;
    }

private:
    IAppCore* m_pReal = nullptr;
    std::mutex m_Lock;  // the plug-in's threads may ask too
    std::vector<std::string> m_Missed;
};

}  // namespace

void InspectOptions(CLI::App* inspect, Options* o) {
    inspect->add_option("PLUGIN", o->operand, "the plug-in library")->required();
    inspect->add_option("--catalogue", o->catalogue, "a catalogue of the plug-ins it asks for")
        ->type_name("CATALOGUE");
    AddMilliseconds(inspect, "--pump", &o->inspectPumpMs, 0, "run the message loop this long once it started");
    AddMilliseconds(inspect, "--timeout", &o->timeoutMs, 1, "the time each step may take");
}

int Inspect(const Options& o, Report& report) {
    const std::string shown = o.operand;
    const WString path = host::AbsolutePath(platform::FromUtf8(shown));
    const std::string unusable = UnusableModule(path, "plug-in");
    if (!unusable.empty()) {
        report.Error("cannot inspect " + Quoted(shown) + ": " + unusable);
        return kBadInput;
    }
    Catalogue catalogue;
    if (!o.catalogue.empty() && !ReadGoodCatalogue(report, o.catalogue, &catalogue)) return kBadInput;
    Watchdog watchdog(report, o.child, o.timeoutMs);
    // Outlives the plug-in's library, which may call it until it is closed.
    NotingCore noting;
    // Opened before the core exists, so that a file that is no library is
    // refused before anything of the core runs. The plug-in's static
    // constructors run here.
    std::string why;
    watchdog.Step("library load");
    host::PluginLibrary plugin;
    if (!plugin.Open(path, &why)) {
        report.Error("cannot inspect " + Quoted(shown) + ": not a loadable library: " + ExplainLoadFailure(path, why).text);
        return kBadInput;
    }

    // What the tracer's observer fills, and the tracer, outlive the module.
    std::string phase;
    std::vector<std::string> registered, withdrawn;  // while starting, while shutting down
    std::set<std::string> seen;                       // every name registered while the plug-in lived
    Tracer tracer(report);
    CoreModule module;
    WString corePath;
    watchdog.Step("core load");
    if (!LoadCore(o, report, module, &corePath)) return kBadInput;
    IAppCore* core = module.Core();
    noting.Attach(core);
    IEvent* events = EventManager(report, module);
    if (!events) return kBadInput;
    tracer.SetObserver([&](uint32_t id, uintptr_t, uintptr_t, const std::string& name) {
        if (id == IAPP_EVENT_REGISTERED) {
            seen.insert(name);
            if (phase == "start") registered.push_back(name);
        } else if (id == IAPP_EVENT_UNREGISTERED && phase == "shutdown") {
            withdrawn.push_back(name);
        }
    });
    void* hLog = core->RegisterInterface(APPCORE_NAME_LOG, static_cast<IHostLog*>(&tracer));
    ScopedSubscription subscription(module, events, &tracer, 0);
    if (!FillCatalogue(report, core, catalogue)) return kBadInput;

    const bool startup = plugin.HasStartup(), shutdown = plugin.HasShutdown();
    const std::string shownPath = platform::ToUtf8(path);
    report.Line("exports", Json{{"path", shownPath}, {"Dll_Startup", startup}, {"Dll_Shutdown", shutdown}},
                shownPath + ": Dll_Startup " + (startup ? "exported" : "missing") + ", Dll_Shutdown " +
                    (shutdown ? "exported" : "missing"));
    if (!startup) {
        report.Error(Quoted(shown) + " is not a plug-in: it does not export Dll_Startup");
        report.Line("summary", Json{{"ok", false}, {"start", nullptr}, {"leaks", 0}, {"listeners_checked", false}},
                    "problems found: not a plug-in");
        return kFailed;
    }

    // Dll_Startup is called here, not through LoadPlugin, so that its own
    // result and duration show. An exception that leaves an export counts
    // as a failed start, and is reported.
    tracer.SetPhase(phase = "start");
    watchdog.Step("Dll_Startup");
    double t0 = report.Ms();
    bool threw = false;
    const int32_t started = plugin.Startup(&noting, &threw);
    double ms = report.Ms() - t0;
    report.Line("start", Json{{"result", started}, {"took_ms", Round3(ms)}, {"threw", threw}},
                threw ? std::string("Dll_Startup threw an exception")
                      : "Dll_Startup returned " + std::to_string(started) + (started == 0 ? " (started)" : " (failed)") +
                          " after " + Millis(ms));
    if (threw) report.Error(Quoted(shown) + ": an exception left Dll_Startup");
    if (started == 0 && o.inspectPumpMs) {
        tracer.SetPhase(phase = "pump");
        watchdog.Step("message loop", o.inspectPumpMs);
        host::PumpFor(o.inspectPumpMs);
    }
    if (shutdown) {
        tracer.SetPhase(phase = "shutdown");
        watchdog.Step("Dll_Shutdown");
        t0 = report.Ms();
        bool shutdownThrew = false;
        const int32_t rc = plugin.Shutdown(&shutdownThrew);
        if (shutdownThrew) threw = true;
        ms = report.Ms() - t0;
        report.Line("shutdown", Json{{"result", rc}, {"took_ms", Round3(ms)}, {"threw", shutdownThrew}},
                    shutdownThrew ? std::string("Dll_Shutdown threw an exception") : "Dll_Shutdown returned " + std::to_string(rc));
        if (shutdownThrew) report.Error(Quoted(shown) + ": an exception left Dll_Shutdown");
    }
    tracer.SetPhase(phase = "destroy");
    // Listeners the plug-in left behind hear event 0 while its code is still
    // there, and the plug-ins it had loaded are shut down.
    watchdog.Step("Instance_DestroyIAppCore");
    module.Destroy();
    watchdog.Step("library unload");
    plugin.Close();
    report.Line("unloaded", Json::object(), "plug-in unloaded");
    tracer.SetPhase(phase = std::string());

    std::vector<std::string> leaks;
    EmptyCatalogue(core, catalogue);
    for (const std::string& name : seen) {
        void* p = nullptr;
        if (name != "appcore_log" && core->QueryInterface(platform::FromUtf8(name).c_str(), &p) == 0)
            leaks.push_back(name);
    }
    report.Line("registered", Json{{"names", registered}}, "registered while starting: " + List(registered));
    report.Line("withdrawn", Json{{"names", withdrawn}}, "withdrawn while shutting down: " + List(withdrawn));
    for (const std::string& name : leaks) {
        report.Line("leak", Json{{"name", name}}, "LEAK: " + Quoted(name) + " is still registered");
        report.Warning(Quoted(shown) + " left " + Quoted(name) +
                       " registered after it was unloaded: the registry holds a pointer into unloaded code");
    }
    core->UnregisterInterface(hLog);
    watchdog.Step("core unload");
    module.Unload();
    watchdog.Idle();
    const bool ok = started == 0 && !threw && leaks.empty();
    // The core gives no way to list listeners, so one left subscribed goes
    // unseen here; the core takes it off when it frees the plug-in.
    report.Line("summary", Json{{"ok", ok}, {"start", started}, {"leaks", leaks.size()}, {"listeners_checked", false}},
                ok ? "no problems found (listeners left subscribed are not checked)" : "problems found");
    if (started != 0 && !threw) report.Error(Quoted(shown) + ": Dll_Startup returned " + std::to_string(started));
    if (started != 0) {
        // What it asked for and did not get is the likeliest reason.
        for (const std::string& name : noting.Missed()) {
            bool catalogued = false;
            for (const CatalogueEntry& e : catalogue.entries) catalogued = catalogued || e.name == name;
            std::string why;
            if (o.catalogue.empty())
                why = "no plug-in registered it, and no catalogue was given: name the plug-in that provides it "
                      "with --catalogue FILE (a line \"" + name + " = path\")";
            else if (!catalogued)
                why = "the catalogue " + Quoted(o.catalogue) + " names no plug-in for it";
            else
                why = "the plug-in that the catalogue names for it did not provide it (appcore inspect it on its own)";
            report.Error(Quoted(shown) + " asked for " + Quoted(name) + " while starting, which nobody provides: " + why);
        }
    }
    return ok ? kSuccess : kFailed;
}

// The inspection in a child: its report as it wrote it, then how it ended.
int IsolatedInspect(const Options& o, Report& report) {
    ChildRun run(o.operand, Backstop(o.timeoutMs, 8, o.inspectPumpMs + 10000));
    run.summaryFields = Json{{"ok", false}, {"listeners_checked", false}};
    run.summaryText = "problems found: ";
    const ChildEnd end = RunInChild(o, report, run);
    return end.finished ? end.exitCode : int(kFailed);
}

}  // namespace appcore
