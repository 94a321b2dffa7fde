// appcore: runs the application core with real plug-ins, inspects one
// plug-in, checks a catalogue.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "Catalogue.h"
#include "Graph.h"
#include "Guard.h"
#include "Host.h"
#include "Isolation.h"
#include "LoadFailure.h"
#include "Trace.h"
#include "ModuleHeader.h"
#include "host/FileSystem.h"
#include "host/MessageLoop.h"
#include "host/Process.h"

using namespace IAPP_interface;
using platform::WString;

namespace appcore {
namespace {

const char kVersion[] = "appcore " APPCORE_VERSION " (JSON records, schema " APPCORE_SCHEMA_VERSION ")";

const char kFooter[] =
    "A catalogue is UTF-8 text with one \"name = path\" a line; # starts a comment\n"
    "line; relative paths are taken from the catalogue's folder.\n"
    "Exit codes: 0 success, 1 a query or check failed or a plug-in misbehaved,\n"
    "2 bad usage or unreadable input (a malformed catalogue line included).\n"
    "appcore COMMAND --help tells more of each command.";

// The time a plug-in gets for each step in a child process, unless told.
const uint32_t kDefaultTimeoutMs = 5000;

struct UsageError {
    std::string message;
};

struct Options {
    bool json = false;
    bool child = false;  // this is the child of an appcore that isolates plug-ins
    std::string core;
    std::string command;
    std::string operand;
    std::vector<std::string> queries;
    struct Post {
        uint32_t id;
        uintptr_t p1, p2;
    };
    std::vector<std::string> postTexts;
    std::vector<Post> posts;
    uint32_t pumpMs = 1000;
    std::string catalogue;  // inspect
    bool isolate = false;   // run
    uint32_t timeoutMs = kDefaultTimeoutMs;
    std::string trace;          // run
    std::string format = "dot";  // graph
    // What appcore and its command were given, less the operand, as a child
    // is given it: the options that the command's child takes.
    std::vector<std::string> forwarded;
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

// Milliseconds, as --pump and --timeout take them.
CLI::Option* AddMilliseconds(CLI::App* app, const std::string& name, uint32_t* value, uint32_t min,
                             const std::string& help) {
    return app->add_option(name, *value, help)
        ->type_name("MS")
        ->check(CLI::Range(min, 3600000u))
        ->capture_default_str();
}

// The options given to appcore and to its command, as a child that runs
// childCommand is to be given them: a child takes what its parent was
// given, less what its command does not know (the operand is the caller's).
std::vector<std::string> Forwarded(const CLI::App& app, const CLI::App& command, const CLI::App& childCommand) {
    std::vector<std::string> args;
    auto add = [&](const CLI::App& from, const CLI::App& to) {
        for (const CLI::Option* option : from.get_options()) {
            if (!option->nonpositional() || !to.get_option_no_throw(option->get_name())) continue;
            for (const std::string& value : option->results()) {
                if (option->get_expected_min() == 0) {
                    args.push_back(option->get_name() + "=" + value);  // a flag
                } else {
                    args.push_back(option->get_name());
                    args.push_back(value);
                }
            }
        }
    };
    add(command, childCommand);
    // Options of appcore itself may come after the command.
    add(app, app);
    return args;
}

// Fills *o from the arguments; -1 when the command is to run, otherwise the
// exit code (help and version written, or a usage error reported).
int ParseArguments(const std::vector<std::string>& args, Options* o) {
    CLI::App app("Runs the application core with real plug-ins, inspects one plug-in, checks a catalogue.",
                 "appcore");
    app.footer(kFooter);
    app.set_version_flag("--version", kVersion);
    app.require_subcommand(1);
    // Options of appcore itself may come after the command as well.
    app.fallthrough();
    // Options start with "-" alone: on Windows CLI11 would take "/opt/p.dll"
    // for an option, a Unix path as Wine passes it on. Set before the
    // commands are added, which inherit it.
    app.allow_windows_style_options(false);
    app.add_flag("--json", o->json, "one JSON object a line on standard output");
    app.add_option("--core", o->core, "the core module (default: the one next to appcore)")->type_name("MODULE");
    app.add_flag("--child", o->child, "")->group("");

    CLI::App* run = app.add_subcommand(
        "run",
        "Loads the core, fills its catalogue from the file, asks for each NAME in turn (every name of the\n"
        "catalogue when none is given), posts the events, runs the message loop and shuts down, printing a\n"
        "timeline of all that happens.");
    run->add_option("CATALOGUE", o->operand, "the catalogue file")->required();
    run->add_option("--query", o->queries, "an interface name to ask for; repeatable")
        ->type_name("NAME")
        ->allow_extra_args(false);
    run->add_option("--post", o->postTexts, "an event to post: id and two parameters; repeatable")
        ->type_name("ID[,P1[,P2]]")
        ->allow_extra_args(false);
    AddMilliseconds(run, "--pump", &o->pumpMs, 0, "how long the message loop runs");
    run->add_flag("--isolate", o->isolate, "run it all in a child process, which a crash or hang ends alone");
    CLI::Option* runTimeout =
        AddMilliseconds(run, "--timeout", &o->timeoutMs, 1, "with --isolate: the time each step may take");
    run->add_option("--trace", o->trace, "also write the run in the Trace Event Format (Perfetto, chrome://tracing)")
        ->type_name("FILE");

    uint32_t inspectPump = 0;
    CLI::App* inspect = app.add_subcommand(
        "inspect",
        "Starts and shuts down one plug-in in a fresh core, in a child process, and reports its exports, its\n"
        "start, what it registered and withdrew, every interface it left registered once it was unloaded,\n"
        "and any crash, abort or hang with the step where it happened.");
    inspect->add_option("PLUGIN", o->operand, "the plug-in library")->required();
    inspect->add_option("--catalogue", o->catalogue, "a catalogue of the plug-ins it asks for")
        ->type_name("CATALOGUE");
    AddMilliseconds(inspect, "--pump", &inspectPump, 0, "run the message loop this long once it started");
    AddMilliseconds(inspect, "--timeout", &o->timeoutMs, 1, "the time each step may take");

    CLI::App* check = app.add_subcommand(
        "check",
        "Validates a catalogue: every line, and each path a library that exports Dll_Startup, loaded in a\n"
        "child process of its own; no plug-in is started.");
    check->add_option("CATALOGUE", o->operand, "the catalogue file")->required();
    AddMilliseconds(check, "--timeout", &o->timeoutMs, 1, "the time loading each library may take");

    CLI::App* graph = app.add_subcommand(
        "graph",
        "Asks for every name of the catalogue, in a child process, and writes which plug-in's start asked\n"
        "for which name, refusals and cycles marked.");
    graph->add_option("CATALOGUE", o->operand, "the catalogue file")->required();
    graph->add_option("--format", o->format, "dot (Graphviz) or mermaid")
        ->check(CLI::IsMember({"dot", "mermaid"}))
        ->capture_default_str();
    AddMilliseconds(graph, "--timeout", &o->timeoutMs, 1, "the time each step may take");

    // What a child does for check: open one library, look at its exports.
    CLI::App* probe = app.add_subcommand("probe", "")->group("");
    probe->add_option("LIBRARY", o->operand)->required();
    AddMilliseconds(probe, "--timeout", &o->timeoutMs, 1, "");

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) reversed.pop_back();  // the program
    try {
        app.parse(reversed);
        for (const std::string& text : o->postTexts) o->posts.push_back(ParsePost(text));
        if (runTimeout->count() && !o->isolate && !o->child) throw UsageError{"--timeout belongs to run --isolate"};
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        std::string message = e.what();
        if (chosen.empty()) {
            // CLI11 takes an unknown word for a stray argument.
            message = "no command given";
            for (size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "--core") {
                    ++i;
                } else if (!args[i].empty() && args[i][0] != '-') {
                    message = "unknown command " + Quoted(args[i]);
                    break;
                }
            }
        }
        const std::string help = chosen.empty() ? "appcore --help" : "appcore " + chosen[0]->get_name() + " --help";
        fprintf(stderr, "appcore: %s (try %s)\n", message.c_str(), help.c_str());
        return kBadInput;
    } catch (const UsageError& e) {
        fprintf(stderr, "appcore: %s (try appcore %s --help)\n", e.message.c_str(), app.get_subcommands()[0]->get_name().c_str());
        return kBadInput;
    }
    const CLI::App* chosen = app.get_subcommands()[0];
    o->command = chosen->get_name();
    if (o->command == "inspect") o->pumpMs = inspectPump;
    // Each library that check looks at is probed in a child.
    o->forwarded = Forwarded(app, *chosen, chosen == check ? *probe : *chosen);
    return -1;
}

// The core beside appcore (a build tree, Windows), else where an installed
// prefix keeps its libraries, relative to appcore's own folder.
WString DefaultCore() {
    const WString beside = CoreModule::BesideExecutable();
    if (host::IsFile(beside)) return beside;
    const WString installed = platform::ExecutableDirectory() + platform::FromUtf8(APPCORE_BIN_TO_LIB "/") +
                              platform::LibraryFileName(IAPP_TEXT("AppCore"));
    return host::IsFile(installed) ? installed : beside;
}

// Loads the core module that --core names, or the one beside appcore; false
// once the reason it did not load is reported.
bool LoadCore(const Options& o, Report& report, CoreModule& module, WString* path) {
    *path = o.core.empty() ? DefaultCore() : platform::FromUtf8(o.core);
    std::string error;
    if (LoadCoreModule(module, *path, &error)) return true;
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
        // ReadCatalogue let through only what fits a record.
        PluginInfo info = {};
        host::MakePluginInfo(e.wname, e.path, &info);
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
std::atomic<PostTracker*> g_pPosts{nullptr};

class PostTracker {
public:
    PostTracker(Report& report, Trace& trace) : m_Report(report), m_Trace(trace) { g_pPosts = this; }
    ~PostTracker() { g_pPosts = nullptr; }
    PostTracker(const PostTracker&) = delete;
    PostTracker& operator=(const PostTracker&) = delete;

    int32_t Post(int number, const Options::Post& post, IAppCore* core) {
        TraceSlice slice(m_Trace, "post " + std::to_string(number) + ": event " + std::to_string(post.id), "post", m_Report);
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Outstanding.push_back(Entry{number, post.id, post.p1, post.p2, false});
        }
        m_Trace.Flow('s', number, "post " + std::to_string(number));
        const int32_t rc = core->PostEvent(post.id, post.p1, post.p2, &PostTracker::Completed);
        slice.Args() = Json{{"post", number}, {"id", post.id}, {"p1", post.p1}, {"p2", post.p2}, {"result", rc}};
        m_Report.Line("post", Json{{"post", number}, {"id", post.id}, {"p1", post.p1}, {"p2", post.p2}, {"result", rc}},
                      "post " + std::to_string(number) + ": event " + EventId(post.id) + " (" +
                          std::to_string(post.p1) + ", " + std::to_string(post.p2) + ") " +
                          (rc == 0 ? "queued" : "refused"));
        return rc;
    }

    size_t Outstanding() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Outstanding.size();
    }

    // The number of the post this event delivers, the first time it is
    // heard; 0 for an event that is none of ours.
    int Delivered(uint32_t id, uintptr_t p1, uintptr_t p2) {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (Entry& e : m_Outstanding) {
            if (!e.delivered && e.id == id && e.p1 == p1 && e.p2 == p2) {
                e.delivered = true;
                return e.number;
            }
        }
        return 0;
    }

private:
    struct Entry {
        int number;
        uint32_t id;
        uintptr_t p1, p2;
        bool delivered;
    };

    static void Completed(int32_t stage, uint32_t* id, uintptr_t* p1, uintptr_t* p2) {
        PostTracker* posts = g_pPosts;
        if (stage == 1 && posts) posts->Complete(*id, *p1, *p2);
    }

    void Complete(uint32_t id, uintptr_t p1, uintptr_t p2) {
        const double began = m_Report.Ms();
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
        if (number) m_Trace.Flow('f', number, "post " + std::to_string(number));
        m_Report.Line("post-completed", Json{{"post", number}, {"id", id}, {"p1", p1}, {"p2", p2}},
                      "post " + std::to_string(number) + " completed: event " + EventId(id));
        m_Trace.Slice("post " + std::to_string(number) + " completed", "post", began, Json{{"post", number}, {"id", id}});
    }

    Report& m_Report;
    Trace& m_Trace;
    std::mutex m_Lock;
    std::deque<Entry> m_Outstanding;
};

std::string WhyQueryFailed(const Catalogue& catalogue, const std::string& name) {
    for (const CatalogueEntry& e : catalogue.entries) {
        if (e.name != name) continue;
        const std::string path = platform::ToUtf8(e.path);
        const std::string its = "its plug-in " + Quoted(path) + " (line " + std::to_string(e.line) + ") ";
        // Asking the loader opens the file: a FIFO would block it.
        const std::string notAFile = host::WhyNotAFile(e.path);
        if (!notAFile.empty()) return its + "did not start: " + notAFile;
        // The core keeps a plug-in loaded once its Dll_Startup returned 0.
        if (IsLibraryLoaded(e.path)) return its + "started without registering the name";
        const std::string problem = PluginProblem(e.path);
        if (!problem.empty()) return its + "did not start: " + problem;
        return its + "did not start: its Dll_Startup failed";
    }
    return "nobody registered it and the catalogue has no entry for it";
}

// The step and the way a child ended that did not end by itself.
void ReportFailure(Report& report, const std::string& subject, const ChildEnd& end) {
    report.Line("failure",
                Json{{"step", end.step}, {"how", end.how}, {"detail", end.detail}, {"exit_code", end.exitCode}},
                "FAILURE: " + Describe(end));
    report.Error(Quoted(subject) + ": " + Describe(end));
}

// What a command asks of the child it runs in.
struct ChildRun {
    ChildRun(const char* command_, std::string operand_, uint32_t backstopMs_)
        : command(command_), operand(std::move(operand_)), backstopMs(backstopMs_) {}

    const char* command;  // the command the child runs
    std::string operand;
    uint32_t backstopMs;  // ends a child whose watchdog cannot act
    std::function<bool(const Json&)> consume;  // as RunChild's
    // A child that did not end by itself is reported as a failure of the
    // operand, unless the command makes a finding of its own of it.
    bool reportFailure = true;
    // Then, when the child wrote no summary: the summary's fields beside
    // how and where it ended, and the text before that; none if empty.
    Json summaryFields;
    std::string summaryText;
};

// Runs the command's part in a child, with the options the command was
// given, and reports how the child ended unless it ended by itself.
ChildEnd RunIsolated(const Options& o, Report& report, const ChildRun& run) {
    std::vector<std::string> args{run.command, run.operand};
    args.insert(args.end(), o.forwarded.begin(), o.forwarded.end());
    const ChildEnd end = RunChild(report, args, o.timeoutMs, run.backstopMs, run.consume);
    if (end.finished || !run.reportFailure) return end;
    ReportFailure(report, o.operand, end);
    if (!end.wroteSummary && !run.summaryText.empty()) {
        Json fields = run.summaryFields;
        fields["failure"] = end.how;
        fields["step"] = end.step;
        report.Line("summary", fields, run.summaryText + Describe(end));
    }
    return end;
}

// A whole run in a child: its timeline as it wrote it, then how it ended.
int RunInChild(const Options& o, Report& report) {
    // Only for a child whose watchdog cannot act: every step at its limit.
    const size_t steps = (o.queries.empty() ? 64 : o.queries.size()) + 8;
    ChildRun run("run", o.operand, Backstop(o.timeoutMs, steps, o.pumpMs + 30000));
    run.summaryFields = Json::object();
    run.summaryText = "run ended: ";
    const ChildEnd end = RunIsolated(o, report, run);
    return end.finished ? end.exitCode : int(kFailed);
}

int Run(const Options& o, Report& report) {
    if (o.isolate && !o.child) return RunInChild(o, report);
    const std::string file = o.operand;
    Catalogue catalogue;
    if (!ReadGoodCatalogue(report, file, &catalogue)) return kBadInput;

    Watchdog watchdog(report, o.child, o.timeoutMs);
    Trace trace(report, o.trace);
    // Written on every way out once the run began, the way it went so far.
    struct TraceFile {
        Trace& trace;
        Report& report;
        ~TraceFile() {
            std::string error;
            if (trace.Enabled() && !trace.Write(&error)) report.Error(error);
        }
    } traceFile{trace, report};
    // Declared before the module, so that on every way out the module is
    // unloaded (and the tracer hears its last events) before it goes.
    Tracer tracer(report);
    tracer.SetObserver([&](uint32_t id, uintptr_t p1, uintptr_t p2, const std::string& name) {
        if (!trace.Enabled()) return;
        const double began = report.Ms();
        Json args{{"id", id}, {"p1", p1}, {"p2", p2}};
        if (!name.empty()) args["name"] = name;
        trace.Instant("event " + std::to_string(id) + (name.empty() ? "" : " " + name), "event", args);
        PostTracker* posts = g_pPosts;
        if (const int number = posts ? posts->Delivered(id, p1, p2) : 0) {
            trace.Flow('t', number, "post " + std::to_string(number));
            trace.Slice("post " + std::to_string(number) + " delivered", "post", began, Json{{"post", number}, {"id", id}});
        }
    });
    tracer.SetLogObserver([&](const std::string& from, const std::string& text) {
        trace.Instant(from + ": " + text, "log", Json{{"from", from}, {"text", text}});
    });
    CoreModule module;
    WString corePath;
    watchdog.Step("core load");
    double began = report.Ms();
    if (!LoadCore(o, report, module, &corePath)) return kBadInput;
    trace.Slice("core load", "core", began);
    IAppCore* core = module.Core();
    report.Line("core-loaded", Json{{"path", platform::ToUtf8(corePath)}}, "core loaded: " + platform::ToUtf8(corePath));
    const std::string noWindow = module.WhyNoWindow();
    if (!noWindow.empty()) report.Warning("posted events cannot arrive: " + noWindow);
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
        watchdog.Step("query " + Quoted(name));
        report.Line("query", Json{{"name", name}}, "query " + Quoted(name));
        TraceSlice slice(trace, "query " + name, "query", report);
        const double t0 = report.Ms();
        void* found = nullptr;
        const int32_t rc = core->QueryInterface(platform::FromUtf8(name).c_str(), &found);
        const double ms = report.Ms() - t0;
        Json fields{{"name", name}, {"result", rc}, {"took_ms", Round3(ms)}};
        std::string why;
        if (rc != 0) {
            ++failed;
            why = WhyQueryFailed(catalogue, name);
            fields["reason"] = why;
        }
        report.Line("query-result", fields,
                    "query " + Quoted(name) + (rc == 0 ? ": found " + Hex(reinterpret_cast<uintptr_t>(found)) : ": failed (-1)") +
                        ", " + Millis(ms));
        if (rc != 0) report.Error("query " + Quoted(name) + " failed: " + why);
        slice.Args() = Json{{"name", name}, {"result", rc}};
    }

    size_t outstanding = 0;
    {
        PostTracker posts(report, trace);
        int number = 0;
        for (const Options::Post& post : o.posts) posts.Post(++number, post, core);
        watchdog.Step("message loop", o.pumpMs);
        report.Line("pump", Json{{"for_ms", o.pumpMs}}, "message loop for " + std::to_string(o.pumpMs) + " ms");
        {
            TraceSlice slice(trace, "message loop", "pump", report);
            host::PumpFor(o.pumpMs);
        }
        outstanding = posts.Outstanding();
        report.Line("pump-done", Json{{"outstanding", outstanding}},
                    "message loop done, " + std::to_string(outstanding) + " post(s) outstanding");
    }
    if (outstanding && !noWindow.empty())
        report.Warning(std::to_string(outstanding) + " posted event(s) were not delivered, as the core has no window;"
                       " they are dropped at shutdown");
    else if (outstanding)
        report.Warning(std::to_string(outstanding) + " posted event(s) were not delivered within " +
                       std::to_string(o.pumpMs) + " ms; they are dropped at shutdown");

    watchdog.Step("Instance_DestroyIAppCore");
    report.Line("destroy", Json::object(), "Instance_DestroyIAppCore: listeners dropped, plug-ins shut down");
    {
        TraceSlice slice(trace, "Instance_DestroyIAppCore: plug-ins shut down", "shutdown", report);
        module.Destroy();
    }
    report.Line("destroyed", Json::object(), "Instance_DestroyIAppCore returned");
    // Listen again, to watch the core withdraw its services at unload.
    events->Subscribe(0, &tracer);
    report.Line("subscribed", Json{{"level", 0}}, "tracing listener subscribed again for the unload");
    core->UnregisterInterface(hLog);
    watchdog.Step("core unload");
    report.Line("unload", Json::object(), "unloading the core module");
    began = report.Ms();
    module.Unload();
    trace.Slice("core unload", "core", began);
    watchdog.Idle();
    report.Line("unloaded", Json::object(), "core module unloaded");
    report.Line("summary", Json{{"queries", queries.size()}, {"failed", failed}, {"posts", o.posts.size()},
                                {"outstanding", outstanding}},
                std::to_string(queries.size()) + " queries, " + std::to_string(failed) + " failed; " +
                    std::to_string(o.posts.size()) + " posts, " + std::to_string(outstanding) + " not delivered");
    return failed ? kFailed : kSuccess;
}

// ---- graph -----------------------------------------------------------------

// In the child: the graph as one record.
int GraphInChild(const Options& o, Report& report) {
    Catalogue catalogue;
    if (!ReadGoodCatalogue(report, o.operand, &catalogue)) return kBadInput;
    Watchdog watchdog(report, o.child, o.timeoutMs);
    Tracer log(report);
    CoreModule module;
    WString corePath;
    watchdog.Step("core load");
    if (!LoadCore(o, report, module, &corePath)) return kBadInput;
    IAppCore* core = module.Core();
    void* hLog = core->RegisterInterface(APPCORE_NAME_LOG, static_cast<IHostLog*>(&log));
    Json graph;
    {
        PluginGraph plugins(core, catalogue, report, watchdog);
        plugins.StartAll();
        graph = plugins.Result();
        plugins.ShutDownAll();
        watchdog.Step("Instance_DestroyIAppCore");
        module.Destroy();
        plugins.UnloadAll();
    }
    core->UnregisterInterface(hLog);
    watchdog.Step("core unload");
    module.Unload();
    watchdog.Idle();
    report.Line("graph", graph, "the graph");
    return kSuccess;
}

int Graph(const Options& o, Report& report) {
    if (o.child) return GraphInChild(o, report);
    Json graph;
    ChildRun run("graph", o.operand, o.timeoutMs * 64 + 30000);
    // Only the graph is written: the child's timeline stays out of it.
    run.consume = [&](const Json& j) {
        if (j.value("what", "") == "graph") graph = j;
        return !o.json || j.value("what", "") != "graph";
    };
    const ChildEnd end = RunIsolated(o, report, run);
    if (!end.finished) return kFailed;
    if (end.exitCode != kSuccess || graph.is_null()) return end.exitCode == kSuccess ? kBadInput : end.exitCode;
    if (o.json) return kSuccess;  // the record went out as it came
    const std::string text = o.format == "mermaid" ? GraphToMermaid(graph) : GraphToDot(graph);
    fwrite(text.data(), 1, text.size(), stdout);
    return kSuccess;
}

// ---- inspect ---------------------------------------------------------------

// The inspection in a child: its report as it wrote it, then how it ended.
int InspectInChild(const Options& o, Report& report) {
    ChildRun run("inspect", o.operand, Backstop(o.timeoutMs, 8, o.pumpMs + 10000));
    run.summaryFields = Json{{"ok", false}, {"listeners_checked", false}};
    run.summaryText = "problems found: ";
    const ChildEnd end = RunIsolated(o, report, run);
    return end.finished ? end.exitCode : int(kFailed);
}

int Inspect(const Options& o, Report& report) {
    if (!o.child) return InspectInChild(o, report);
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

    // The plug-in manager's own sequence, called here directly so that the
    // start's very result and duration show. An exception that leaves an
    // export counts as a failed start, and is reported.
    tracer.SetPhase(phase = "start");
    watchdog.Step("Dll_Startup");
    double t0 = report.Ms();
    bool threw = false;
    const int32_t started = plugin.Startup(core, &threw);
    double ms = report.Ms() - t0;
    report.Line("start", Json{{"result", started}, {"took_ms", Round3(ms)}, {"threw", threw}},
                threw ? std::string("Dll_Startup threw an exception")
                      : "Dll_Startup returned " + std::to_string(started) + (started == 0 ? " (started)" : " (failed)") +
                          " after " + Millis(ms));
    if (threw) report.Error(Quoted(shown) + ": an exception left Dll_Startup");
    if (started == 0 && o.pumpMs) {
        tracer.SetPhase(phase = "pump");
        watchdog.Step("message loop", o.pumpMs);
        host::PumpFor(o.pumpMs);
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
    return ok ? kSuccess : kFailed;
}

// ---- check -----------------------------------------------------------------

// What a child finds of one library: loaded, then its exports looked up.
int Probe(const Options& o, Report& report) {
    const WString path = host::AbsolutePath(platform::FromUtf8(o.operand));
    const std::string unusable = UnusableModule(path, "plug-in");
    if (!unusable.empty()) {
        report.Line("probe", Json{{"problem", unusable}}, unusable);
        return kSuccess;
    }
    Watchdog watchdog(report, o.child, o.timeoutMs);
    std::string why;
    watchdog.Step("library load");
    host::PluginLibrary library;
    if (!library.Open(path, &why)) {
        const LoadFailure failure = ExplainLoadFailure(path, why);
        Json fields{{"problem", "not a loadable library: " + failure.text}};
        if (!failure.missingImport.empty()) fields["missing_import"] = failure.missingImport;
        report.Line("probe", fields, "not a loadable library: " + failure.text);
        return kSuccess;
    }
    const bool startup = library.HasStartup(), shutdown = library.HasShutdown();
    watchdog.Step("library unload");
    library.Close();
    watchdog.Idle();
    Json fields{{"Dll_Startup", startup}, {"Dll_Shutdown", shutdown}};
    if (!startup) fields["problem"] = "the library does not export Dll_Startup";
    report.Line("probe", fields, startup ? "a plug-in" : "the library does not export Dll_Startup");
    return kSuccess;
}

// Why the library is no plug-in, found in a child process; empty when it is
// one. *missingImport names a library it imports that is not found.
std::string ProbeInChild(const Options& o, Report& report, const WString& path, bool* hasShutdown,
                         std::string* missingImport) {
    const std::string notAFile = host::WhyNotAFile(path);
    if (!notAFile.empty()) return notAFile;
    Json found;
    ChildRun run("probe", platform::ToUtf8(path), o.timeoutMs * 3 + 30000);
    run.consume = [&](const Json& j) {
        if (j.value("what", "") != "probe") return false;
        found = j;
        return true;
    };
    // How it ended is the finding of this library, not a failure of check's.
    run.reportFailure = false;
    const ChildEnd end = RunIsolated(o, report, run);
    if (!end.finished) return Describe(end);
    if (found.is_null()) return "the check of it ended with exit code " + std::to_string(end.exitCode) + " and no answer";
    *hasShutdown = found.value("Dll_Shutdown", false);
    *missingImport = found.value("missing_import", "");
    return found.value("problem", "");
}

int Check(const Options& o, Report& report) {
    const std::string file = o.operand;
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
        std::string missingImport;
    };
    std::vector<Finding> findings;
    for (const CatalogueProblem& p : catalogue.problems)
        findings.push_back(Finding{p.line, nullptr, p.message, false, std::string()});
    for (const CatalogueEntry& e : catalogue.entries) {
        bool hasShutdown = false;
        std::string missingImport;
        const std::string problem = ProbeInChild(o, report, e.path, &hasShutdown, &missingImport);
        findings.push_back(Finding{e.line, &e, problem, hasShutdown, missingImport});
    }
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
    int problems = 0;
    for (const Finding& f : findings) {
        Json fields{{"line", f.line}, {"ok", f.problem.empty()}};
        std::string text = file + ":" + std::to_string(f.line) + ": ";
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
            fields["problem"] = f.entry ? Quoted(platform::ToUtf8(f.entry->path)) + ": " + f.problem : f.problem;
            fields["malformed"] = f.entry == nullptr;
            if (!f.missingImport.empty()) fields["missing_import"] = f.missingImport;
            text += (f.entry ? ": " : "") + f.problem;
        }
        // Each finding once, here; standard error gets the verdict only.
        report.Line("entry", fields, text);
    }
    report.Line("summary",
                Json{{"entries", catalogue.entries.size()}, {"problems", problems}, {"malformed", catalogue.problems.size()}},
                std::to_string(catalogue.entries.size()) + " entries, " + std::to_string(problems) + " problem(s)");
    if (problems) report.Error(file + ": " + std::to_string(problems) + " problem(s) found");
    // A malformed line is bad input, as it is to run.
    if (!catalogue.problems.empty()) return kBadInput;
    return problems ? kFailed : kSuccess;
}

}  // namespace
}  // namespace appcore

int main(int argc, char** argv) {
    using namespace appcore;
    Options options;
    const int parsed = ParseArguments(host::CommandLineArguments(argc, argv), &options);
    if (parsed >= 0) return parsed;
    if (options.child) GuardChildProcess();
    Report report(options.json || options.child, options.child);
    // The records' schema (docs/appcore-records.schema.json) comes first;
    // a child's records are its parent's, which has written it.
    if (options.json && !options.child)
        report.Line("appcore",
                    Json{{"schema_version", std::stoi(APPCORE_SCHEMA_VERSION)}, {"version", APPCORE_VERSION},
                         {"command", options.command}},
                    "");
    try {
        const int rc = options.command == "run"       ? Run(options, report)
                       : options.command == "inspect" ? Inspect(options, report)
                       : options.command == "probe"   ? Probe(options, report)
                       : options.command == "graph"   ? Graph(options, report)
                                                      : Check(options, report);
        // Every step is over: a child that ends now ends by itself. (Not
        // written when an exception left a step; the exception counts of
        // the plug-ins' own runtimes are no guide to that.)
        if (options.child) report.Line("step", Json{{"step", ""}}, "no step");
        return rc;
    } catch (const std::exception& e) {
        // From our own side (memory, output), or from a plug-in's code that
        // the loader let through (a static constructor's).
        report.Error(std::string("stopped by an exception: ") + e.what());
        return options.child ? int(kThrewExitCode) : int(kBadInput);
    } catch (...) {
        report.Error("stopped by an exception that a plug-in let escape");
        return options.child ? int(kThrewExitCode) : int(kBadInput);
    }
}
