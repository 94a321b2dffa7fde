// appcore: runs the application core with real plug-ins, inspects one
// plug-in, checks a catalogue.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "Catalogue.h"
#include "Host.h"
#include "ModuleHeader.h"
#include "platform/FileSystem.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"

using namespace IAPP_interface;
using platform::WString;

namespace appcore {
namespace {

const char kUsage[] =
    "usage: appcore [--json] [--core MODULE] COMMAND ...\n"
    "\n"
    "  appcore run CATALOGUE [--query NAME]... [--post ID[,P1[,P2]]]... [--pump MS]\n"
    "      Loads the core, fills its catalogue from the file, asks for each NAME\n"
    "      in turn (every name of the catalogue when none is given), posts the\n"
    "      events, runs the message loop for MS milliseconds (1000) and shuts\n"
    "      down, printing a timeline of all that happens.\n"
    "  appcore inspect PLUGIN [--catalogue CATALOGUE] [--pump MS]\n"
    "      Starts and shuts down one plug-in in a fresh core and reports its\n"
    "      exports, its start, what it registered and withdrew, and every\n"
    "      interface it left registered once it was unloaded.\n"
    "  appcore check CATALOGUE\n"
    "      Validates a catalogue without starting anything.\n"
    "\n"
    "  --json          one JSON object a line on standard output\n"
    "  --core MODULE   the core module (default: the one next to appcore)\n"
    "  --help          this text\n"
    "\n"
    "A catalogue is UTF-8 text with one \"name = path\" a line; # starts a comment\n"
    "line; relative paths are taken from the catalogue's folder.\n"
    "Exit codes: 0 success, 1 a query or check failed, 2 bad usage or unreadable input.\n";

struct UsageError {
    std::string message;
};

struct Options {
    bool json = false;
    WString core;
    std::string command;
    std::vector<std::string> operands;
    std::vector<std::string> queries;
    struct Post {
        uint32_t id;
        uintptr_t p1, p2;
    };
    std::vector<Post> posts;
    uint32_t pumpMs = 1000;
    bool pumpGiven = false;
    std::string catalogue;  // inspect
};

bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

Options::Post ParsePost(const std::string& text) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        parts.push_back(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    unsigned long long id = 0, p[2] = {0, 0};
    bool ok = parts.size() <= 3 && ParseNumber(parts[0], 0xFFFFFFFFull, &id);
    for (size_t i = 1; ok && i < parts.size(); ++i) ok = ParseNumber(parts[i], UINTPTR_MAX, &p[i - 1]);
    if (!ok) throw UsageError{"--post " + Quoted(text) + ": expected ID[,P1[,P2]] with unsigned numbers"};
    // Listeners read the second parameter of 1 and 2 as a name, and 0 means
    // that every subscription is being dropped: a made-up one would mislead.
    if (id <= 2) throw UsageError{"--post " + Quoted(text) + ": event ids 0, 1 and 2 belong to the core"};
    return Options::Post{static_cast<uint32_t>(id), static_cast<uintptr_t>(p[0]), static_cast<uintptr_t>(p[1])};
}

Options ParseArguments(const std::vector<std::string>& args, bool* help) {
    Options o;
    *help = false;
    auto value = [&](size_t& i) -> const std::string& {
        if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
        return args[++i];
    };
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            *help = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--core") {
            o.core = platform::FromUtf8(value(i));
        } else if (a == "--query") {
            o.queries.push_back(value(i));
        } else if (a == "--post") {
            o.posts.push_back(ParsePost(value(i)));
        } else if (a == "--pump") {
            const std::string& ms = value(i);
            unsigned long long v = 0;
            if (!ParseNumber(ms, 3600000ull, &v))
                throw UsageError{"--pump " + Quoted(ms) + ": expected milliseconds, 0 to 3600000"};
            o.pumpMs = static_cast<uint32_t>(v);
            o.pumpGiven = true;
        } else if (a == "--catalogue") {
            o.catalogue = value(i);
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option " + Quoted(a)};
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.operands.push_back(a);
        }
    }
    if (*help) return o;
    if (o.command.empty()) throw UsageError{"no command given"};
    if (o.command != "run" && o.command != "inspect" && o.command != "check")
        throw UsageError{"unknown command " + Quoted(o.command)};
    if (o.operands.size() != 1)
        throw UsageError{o.command + " takes one " + (o.command == "inspect" ? "PLUGIN" : "CATALOGUE")};
    const bool isRun = o.command == "run", isInspect = o.command == "inspect";
    if (!isRun && (!o.queries.empty() || !o.posts.empty()))
        throw UsageError{"--query and --post belong to run"};
    if (!isRun && !isInspect && o.pumpGiven) throw UsageError{"--pump belongs to run and inspect"};
    if (!isInspect && !o.catalogue.empty()) throw UsageError{"--catalogue belongs to inspect"};
    if (isInspect && !o.pumpGiven) o.pumpMs = 0;
    return o;
}

WString DefaultCore() { return platform::ExecutableDirectory() + platform::LibraryFileName(IAPP_TEXT("AppCore")); }

// Loads the core module that --core names, or the one beside appcore; false
// once the reason it did not load is reported.
bool LoadCore(const Options& o, Report& report, CoreModule& module, WString* path) {
    *path = o.core.empty() ? DefaultCore() : o.core;
    std::string error;
    if (module.Load(*path, &error)) return true;
    report.Error(error);
    return false;
}

IEvent* EventManager(Report& report, const CoreModule& module) {
    IEvent* events = module.Service<IEvent>(IAPP_NAME_EVENTMAGR);
    if (!events) report.Error("the core publishes no event manager");
    return events;
}

// Reads a catalogue for run and inspect, where any fault in it is bad input.
bool ReadGoodCatalogue(Report& report, const std::string& file, Catalogue* catalogue) {
    std::string error;
    if (!ReadCatalogue(platform::FromUtf8(file), catalogue, &error)) {
        report.Error("cannot read the catalogue " + Quoted(file) + ": " + error);
        return false;
    }
    for (const CatalogueProblem& p : catalogue->problems)
        report.Error(file + ":" + std::to_string(p.line) + ": " + p.message);
    return catalogue->problems.empty();
}

bool FillCatalogue(Report& report, IAppCore* core, const Catalogue& catalogue) {
    void* p = nullptr;
    if (core->QueryInterface(IAPP_NAME_PLUGINLST, &p) != 0) {
        report.Error("the core publishes no plug-in list");
        return false;
    }
    IPluginList* list = static_cast<IPluginList*>(p);
    for (const CatalogueEntry& e : catalogue.entries) {
        PluginInfo info = {};
        e.wname.copy(info.name, e.wname.size());
        e.path.copy(info.path, e.path.size());
        const int32_t rc = list->AddPlugin(info);
        const std::string path = platform::ToUtf8(e.path);
        report.Line("catalogue", Json{{"line", e.line}, {"name", e.name}, {"path", path}, {"result", rc}},
                    "catalogue: " + e.name + " = " + path + (rc == 0 ? "" : " (refused: " + std::to_string(rc) + ")"));
    }
    return true;
}

// Removes every entry again, so that looking a name up can load nothing.
void EmptyCatalogue(IAppCore* core, const Catalogue& catalogue) {
    void* p = nullptr;
    if (core->QueryInterface(IAPP_NAME_PLUGINLST, &p) != 0) return;
    for (const CatalogueEntry& e : catalogue.entries) static_cast<IPluginList*>(p)->RemovePlugin(e.wname.c_str());
}

// ---- run -------------------------------------------------------------------

// The completion callback carries no context of its own, so the run that
// posts keeps itself here while it lasts.
class PostTracker;
PostTracker* g_pPosts = nullptr;

class PostTracker {
public:
    explicit PostTracker(Report& report) : m_Report(report) { g_pPosts = this; }
    ~PostTracker() { g_pPosts = nullptr; }
    PostTracker(const PostTracker&) = delete;
    PostTracker& operator=(const PostTracker&) = delete;

    int32_t Post(int number, const Options::Post& post, IAppCore* core) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Outstanding.push_back(Entry{number, post.id, post.p1, post.p2});
        }
        const int32_t rc = core->PostEvent(post.id, post.p1, post.p2, &PostTracker::Completed);
        m_Report.Line("post", Json{{"post", number}, {"id", post.id}, {"p1", post.p1}, {"p2", post.p2}, {"result", rc}},
                      "post " + std::to_string(number) + ": event " + std::to_string(post.id) + " (" +
                          std::to_string(post.p1) + ", " + std::to_string(post.p2) + ") " +
                          (rc == 0 ? "queued" : "refused"));
        return rc;
    }

    size_t Outstanding() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Outstanding.size();
    }

private:
    struct Entry {
        int number;
        uint32_t id;
        uintptr_t p1, p2;
    };

    static void Completed(int32_t stage, uint32_t* id, uintptr_t* p1, uintptr_t* p2) {
        if (stage == 1 && g_pPosts) g_pPosts->Complete(*id, *p1, *p2);
    }

    void Complete(uint32_t id, uintptr_t p1, uintptr_t p2) {
        int number = 0;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            for (auto it = m_Outstanding.begin(); it != m_Outstanding.end(); ++it) {
                if (it->id == id && it->p1 == p1 && it->p2 == p2) {
                    number = it->number;
                    m_Outstanding.erase(it);
                    break;
                }
            }
        }
        m_Report.Line("post-completed", Json{{"post", number}, {"id", id}, {"p1", p1}, {"p2", p2}},
                      "post " + std::to_string(number) + " completed: event " + std::to_string(id));
    }

    Report& m_Report;
    std::mutex m_Lock;
    std::deque<Entry> m_Outstanding;
};

std::string WhyQueryFailed(const Catalogue& catalogue, const std::string& name) {
    for (const CatalogueEntry& e : catalogue.entries) {
        if (e.name != name) continue;
        const std::string path = platform::ToUtf8(e.path);
        const std::string problem = PluginProblem(e.path);
        if (!problem.empty()) return "its plug-in " + Quoted(path) + " (line " + std::to_string(e.line) + "): " + problem;
        return "its plug-in " + Quoted(path) + " did not start, or started without registering the name";
    }
    return "nobody registered it and the catalogue has no entry for it";
}

int Run(const Options& o, Report& report) {
    const std::string file = o.operands[0];
    Catalogue catalogue;
    if (!ReadGoodCatalogue(report, file, &catalogue)) return kBadInput;

    // Declared before the module, so that on every way out the module is
    // unloaded (and the tracer hears its last events) before it goes.
    Tracer tracer(report);
    CoreModule module;
    WString corePath;
    if (!LoadCore(o, report, module, &corePath)) return kBadInput;
    IAppCore* core = module.Core();
    report.Line("core-loaded", Json{{"path", platform::ToUtf8(corePath)}}, "core loaded: " + platform::ToUtf8(corePath));
    IEvent* events = EventManager(report, module);
    if (!events) return kBadInput;
    ScopedSubscription subscription(module, events, &tracer, 0);
    report.Line("subscribed", Json{{"level", 0}}, "tracing listener subscribed on level 0");
    void* hLog = core->RegisterInterface(APPCORE_NAME_LOG, static_cast<IHostLog*>(&tracer));
    if (!FillCatalogue(report, core, catalogue)) return kBadInput;

    std::vector<std::string> queries = o.queries;
    if (queries.empty())
        for (const CatalogueEntry& e : catalogue.entries) queries.push_back(e.name);
    int failed = 0;
    for (const std::string& name : queries) {
        report.Line("query", Json{{"name", name}}, "query " + Quoted(name));
        const double t0 = report.Ms();
        void* found = nullptr;
        const int32_t rc = core->QueryInterface(platform::FromUtf8(name).c_str(), &found);
        const double ms = report.Ms() - t0;
        report.Line("query-result", Json{{"name", name}, {"result", rc}, {"took_ms", Round3(ms)}},
                    "query " + Quoted(name) + (rc == 0 ? ": found " + Hex(reinterpret_cast<uintptr_t>(found)) : ": failed (-1)") +
                        ", " + Millis(ms));
        if (rc != 0) {
            ++failed;
            report.Error("query " + Quoted(name) + " failed: " + WhyQueryFailed(catalogue, name));
        }
    }

    size_t outstanding = 0;
    {
        PostTracker posts(report);
        int number = 0;
        for (const Options::Post& post : o.posts) posts.Post(++number, post, core);
        report.Line("pump", Json{{"for_ms", o.pumpMs}}, "message loop for " + std::to_string(o.pumpMs) + " ms");
        platform::PumpFor(o.pumpMs);
        outstanding = posts.Outstanding();
        report.Line("pump-done", Json{{"outstanding", outstanding}},
                    "message loop done, " + std::to_string(outstanding) + " post(s) outstanding");
    }
    if (outstanding)
        report.Warning(std::to_string(outstanding) + " posted event(s) were not delivered within " +
                       std::to_string(o.pumpMs) + " ms; they are dropped at shutdown");

    report.Line("destroy", Json::object(), "Instance_DestroyIAppCore: listeners dropped, plug-ins shut down");
    module.Destroy();
    report.Line("destroyed", Json::object(), "Instance_DestroyIAppCore returned");
    // Listen again, to watch the core withdraw its services at unload.
    events->Subscribe(0, &tracer);
    report.Line("subscribed", Json{{"level", 0}}, "tracing listener subscribed again for the unload");
    core->UnregisterInterface(hLog);
    report.Line("unload", Json::object(), "unloading the core module");
    module.Unload();
    report.Line("unloaded", Json::object(), "core module unloaded");
    report.Line("summary", Json{{"queries", queries.size()}, {"failed", failed}, {"posts", o.posts.size()},
                                {"outstanding", outstanding}},
                std::to_string(queries.size()) + " queries, " + std::to_string(failed) + " failed; " +
                    std::to_string(o.posts.size()) + " posts, " + std::to_string(outstanding) + " not delivered");
    return failed ? kFailed : kSuccess;
}

// ---- inspect ---------------------------------------------------------------

int Inspect(const Options& o, Report& report) {
    const std::string shown = o.operands[0];
    const WString path = platform::AbsolutePath(platform::FromUtf8(shown));
    const std::string notAFile = platform::WhyNotAFile(path);
    if (!notAFile.empty()) {
        report.Error("cannot inspect " + Quoted(shown) + ": " + notAFile);
        return kBadInput;
    }
    // A plug-in for another architecture would not load; say so plainly.
    const std::string foreign = ForeignModule(path, "plug-in");
    if (!foreign.empty()) {
        report.Error("cannot inspect " + Quoted(shown) + ": " + foreign);
        return kBadInput;
    }
    Catalogue catalogue;
    if (!o.catalogue.empty() && !ReadGoodCatalogue(report, o.catalogue, &catalogue)) return kBadInput;
    // Opened before the core exists, so that a file that is no library is
    // refused before anything runs. Nothing in it runs until Dll_Startup.
    std::string why;
    platform::Library plugin(platform::OpenLibrary(path.c_str(), &why));
    if (!plugin) {
        report.Error("cannot inspect " + Quoted(shown) + ": not a loadable library: " + why);
        return kBadInput;
    }

    // What the tracer's observer fills, and the tracer, outlive the module.
    std::string phase;
    std::vector<std::string> registered, withdrawn;  // while starting, while shutting down
    std::set<std::string> seen;                       // every name registered while the plug-in lived
    Tracer tracer(report);
    CoreModule module;
    WString corePath;
    if (!LoadCore(o, report, module, &corePath)) return kBadInput;
    IAppCore* core = module.Core();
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

    auto startup = reinterpret_cast<PluginStartupFn>(plugin.Symbol("Dll_Startup"));
    auto shutdown = reinterpret_cast<PluginShutdownFn>(plugin.Symbol("Dll_Shutdown"));
    const std::string shownPath = platform::ToUtf8(path);
    report.Line("exports", Json{{"path", shownPath}, {"Dll_Startup", startup != nullptr}, {"Dll_Shutdown", shutdown != nullptr}},
                shownPath + ": Dll_Startup " + (startup ? "exported" : "missing") + ", Dll_Shutdown " +
                    (shutdown ? "exported" : "missing"));
    if (!startup) {
        report.Error(Quoted(shown) + " is not a plug-in: it does not export Dll_Startup");
        return kFailed;
    }

    // The plug-in manager's own sequence, called here directly so that the
    // start's very result and duration show.
    // An exception must not leave an export; one that does is caught here so
    // that it can be reported, and counts as a failed start.
    tracer.SetPhase(phase = "start");
    double t0 = report.Ms();
    int32_t started = -1;
    bool threw = false;
    try {
        started = startup(core);
    } catch (...) {
        threw = true;
    }
    double ms = report.Ms() - t0;
    report.Line("start", Json{{"result", started}, {"took_ms", Round3(ms)}, {"threw", threw}},
                threw ? std::string("Dll_Startup threw an exception")
                      : "Dll_Startup returned " + std::to_string(started) + (started == 0 ? " (started)" : " (failed)") +
                          " after " + Millis(ms));
    if (threw) report.Error(Quoted(shown) + ": an exception left Dll_Startup");
    if (started == 0 && o.pumpMs) {
        tracer.SetPhase(phase = "pump");
        platform::PumpFor(o.pumpMs);
    }
    if (shutdown) {
        tracer.SetPhase(phase = "shutdown");
        t0 = report.Ms();
        int32_t rc = -1;
        bool shutdownThrew = false;
        try {
            rc = shutdown();
        } catch (...) {
            shutdownThrew = true;
            threw = true;
        }
        ms = report.Ms() - t0;
        report.Line("shutdown", Json{{"result", rc}, {"took_ms", Round3(ms)}, {"threw", shutdownThrew}},
                    shutdownThrew ? std::string("Dll_Shutdown threw an exception") : "Dll_Shutdown returned " + std::to_string(rc));
        if (shutdownThrew) report.Error(Quoted(shown) + ": an exception left Dll_Shutdown");
    }
    tracer.SetPhase(phase = "destroy");
    // Listeners the plug-in left behind hear event 0 while its code is still
    // there, and the plug-ins it had loaded are shut down.
    module.Destroy();
    plugin.Reset();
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
    module.Unload();
    const bool ok = started == 0 && !threw && leaks.empty();
    // The core gives no way to list listeners, so one left subscribed goes
    // unseen here; the core takes it off when it frees the plug-in.
    report.Line("summary", Json{{"ok", ok}, {"start", started}, {"leaks", leaks.size()}, {"listeners_checked", false}},
                ok ? "no problems found (listeners left subscribed are not checked)" : "problems found");
    if (started != 0 && !threw) report.Error(Quoted(shown) + ": Dll_Startup returned " + std::to_string(started));
    return ok ? kSuccess : kFailed;
}

// ---- check -----------------------------------------------------------------

int Check(const Options& o, Report& report) {
    const std::string file = o.operands[0];
    Catalogue catalogue;
    std::string error;
    if (!ReadCatalogue(platform::FromUtf8(file), &catalogue, &error)) {
        report.Error("cannot read the catalogue " + Quoted(file) + ": " + error);
        return kBadInput;
    }
    struct Finding {
        int line;
        const CatalogueEntry* entry;
        std::string problem;  // empty for a good line
        bool hasShutdown;
    };
    std::vector<Finding> findings;
    for (const CatalogueProblem& p : catalogue.problems) findings.push_back(Finding{p.line, nullptr, p.message, false});
    for (const CatalogueEntry& e : catalogue.entries) {
        bool hasShutdown = false;
        const std::string problem = PluginProblem(e.path, &hasShutdown);
        findings.push_back(Finding{e.line, &e, problem, hasShutdown});
    }
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
    int problems = 0;
    for (const Finding& f : findings) {
        Json fields{{"line", f.line}, {"ok", f.problem.empty()}};
        std::string text = "line " + std::to_string(f.line) + ": ";
        if (f.entry) {
            fields["name"] = f.entry->name;
            fields["path"] = platform::ToUtf8(f.entry->path);
            text += f.entry->name + " = " + platform::ToUtf8(f.entry->path);
        }
        if (f.problem.empty()) {
            fields["Dll_Shutdown"] = f.hasShutdown;
            text += f.hasShutdown ? " ok" : " ok (no Dll_Shutdown)";
        } else {
            ++problems;
            // The message names the path the line resolved to.
            const std::string message = f.entry ? Quoted(platform::ToUtf8(f.entry->path)) + ": " + f.problem : f.problem;
            fields["problem"] = message;
            text += (f.entry ? ": " : "") + f.problem;
            report.Error(file + ":" + std::to_string(f.line) + ": " + message);
        }
        report.Line("entry", fields, text);
    }
    report.Line("summary", Json{{"entries", catalogue.entries.size()}, {"problems", problems}},
                std::to_string(catalogue.entries.size()) + " entries, " + std::to_string(problems) + " problem(s)");
    return problems ? kFailed : kSuccess;
}

}  // namespace
}  // namespace appcore

int main(int argc, char** argv) {
    using namespace appcore;
    bool help = false;
    Options options;
    try {
        options = ParseArguments(platform::CommandLineArguments(argc, argv), &help);
    } catch (const UsageError& e) {
        fprintf(stderr, "appcore: %s\n%s", e.message.c_str(), kUsage);
        return kBadInput;
    }
    if (help) {
        fputs(kUsage, stdout);
        return kSuccess;
    }
    Report report(options.json);
    try {
        if (options.command == "run") return Run(options, report);
        if (options.command == "inspect") return Inspect(options, report);
        return Check(options, report);
    } catch (const std::exception& e) {
        // From our own side (memory, output); a plug-in's exceptions are its
        // own to keep inside.
        report.Error(std::string("stopped by an exception: ") + e.what());
        return kBadInput;
    } catch (...) {
        report.Error("stopped by an exception that a plug-in let escape");
        return kBadInput;
    }
}
