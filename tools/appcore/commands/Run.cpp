// appcore run: the core with real plug-ins, and a timeline of all that
// happens, here or in a child with --isolate.
#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <deque>
#include <mutex>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Guard.h"
#include "Trace.h"
#include "host/FileSystem.h"
#include "host/MessageLoop.h"

using namespace IAPP_interface;
using platform::WString;

namespace appcore {
namespace {

// Accepts a whole string as one unsigned number no larger than max, and leaves *value untouched on
// failure. Base 0 lets the prefix choose the radix, so "16" and "0x10" both give 16, while "010"
// is octal and gives 8.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* value) {
    // strtoull takes a minus sign and wraps the result, so "-1" would come back as a huge valid
    // number; signs are refused before it sees them. An empty text is refused here too, because
    // strtoull reports no error for it on every platform.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(text.c_str(), &end, 0);
    // The end pointer must have reached the terminator, which turns down trailing text such as
    // "12x".
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

// Turns one --post text into a Post; parameters left out are 0, so "100,7" gives id 100, p1 7, p2
// 0. An empty field is an error and not a zero: "100,,5" splits into "100", "" and "5", and
// ParseNumber refuses the middle one.
Options::Post ParsePost(const std::string& text) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        // The last field is pushed before the loop ends, so even an empty text yields one part and
        // parts[0] below exists.
        parts.push_back(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    unsigned long long id = 0, p[2] = {0, 0};
    // The limit of three parts is tested first and keeps the p[i - 1] of the next line inside its
    // two elements. The id is held to 32 bits, so the cast at the end loses nothing.
    bool ok = parts.size() <= 3 && ParseNumber(parts[0], 0xFFFFFFFFull, &id);
    for (size_t i = 1; ok && i < parts.size(); ++i) ok = ParseNumber(parts[i], UINTPTR_MAX, &p[i - 1]);
    if (!ok) throw UsageError{"--post " + Quoted(text) + ": expected ID[,P1[,P2]] with unsigned numbers"};
    // Listeners read the second parameter of 1 and 2 as a name, and 0 means
    // that every subscription is being dropped: a made-up one would mislead.
    if (id <= 2) throw UsageError{"--post " + Quoted(text) + ": event ids 0, 1 and 2 belong to the core"};
    return Options::Post{static_cast<uint32_t>(id), static_cast<uintptr_t>(p[0]), static_cast<uintptr_t>(p[1])};
}


// The completion callback carries no context of its own, so the run that
// posts keeps itself here while it lasts.
class PostTracker;
std::atomic<PostTracker*> g_pPosts{nullptr};

// Follows each posted event from the post through its delivery to its completion, and counts those
// not completed. Post adds an entry, Delivered marks it when the tracer hears the event, and
// Complete removes it. Events are recognised by id and both parameters alone. One tracker may
// exist at a time: a second would take over g_pPosts, and whichever went first would clear it for
// both.
class PostTracker {
public:
    PostTracker(Report& report, Trace& trace) : m_Report(report), m_Trace(trace) { g_pPosts = this; }
    ~PostTracker() { g_pPosts = nullptr; }
    PostTracker(const PostTracker&) = delete;
    PostTracker& operator=(const PostTracker&) = delete;

    int32_t Post(int number, const Options::Post& post, IAppCore* core) {
        TraceSlice slice(m_Trace, "post " + std::to_string(number) + ": event " + std::to_string(post.id), "post", m_Report);
        {
            // The entry goes in before PostEvent, so that an event heard or completed before that
            // call returns still finds it. The lock is released first, because a callback on this
            // same thread would otherwise block on m_Lock, which is not recursive.
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Outstanding.push_back(Entry{number, post.id, post.p1, post.p2, false});
        }
        // The post's number ties the three parts of a flow together in the trace: 's' starts it
        // here, 't' marks the delivery in Run's observer, and 'f' ends it in Complete.
        m_Trace.Flow('s', number, "post " + std::to_string(number));
        const int32_t rc = core->PostEvent(post.id, post.p1, post.p2, &PostTracker::Completed);
        slice.Args() = Json{{"post", number}, {"id", post.id}, {"p1", post.p1}, {"p2", post.p2}, {"result", rc}};
        m_Report.Line("post", Json{{"post", number}, {"id", post.id}, {"p1", post.p1}, {"p2", post.p2}, {"result", rc}},
                      "post " + std::to_string(number) + ": event " + EventId(post.id) + " (" +
                          std::to_string(post.p1) + ", " + std::to_string(post.p2) + ") " +
                          (rc == 0 ? "queued" : "refused"));
        return rc;
    }

    // Counts posts whose completion has not come; one that was delivered but not completed is
    // still among them.
    size_t Outstanding() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Outstanding.size();
    }

    // The number of the post this event delivers, the first time it is
    // heard; 0 for an event that is none of ours.
    int Delivered(uint32_t id, uintptr_t p1, uintptr_t p2) {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (Entry& e : m_Outstanding) {
            // Identical posts are told apart only by order. With posts 1 and 2 both "100,1,2", the
            // first event heard returns 1 and sets its flag, and the second skips that entry and
            // returns 2. The entry stays in the list, since Complete is what takes it out.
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
        // Read once into a local, so that the test and the call use the same pointer. It is null
        // once the tracker is gone, and a completion that comes then is ignored.
        PostTracker* posts = g_pPosts;
        if (stage == 1 && posts) posts->Complete(*id, *p1, *p2);
    }

    void Complete(uint32_t id, uintptr_t p1, uintptr_t p2) {
        const double began = m_Report.Ms();
        int number = 0;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // Takes the oldest entry that matches, so identical posts complete in the order they
            // were posted.
            for (auto it = m_Outstanding.begin(); it != m_Outstanding.end(); ++it) {
                if (it->id == id && it->p1 == p1 && it->p2 == p2) {
                    number = it->number;
                    m_Outstanding.erase(it);
                    break;
                }
            }
        }
        // Posts are numbered from 1, so 0 means that no entry matched and there is no flow to end.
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

// Explains a failed query from the first catalogue entry with that name; later entries for it are
// not looked at. The order of the tests matters: each one rules out a cause before the next is
// tried, and a failed Dll_Startup is named only when nothing else explains it.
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

}  // namespace

void RunOptions(CLI::App* run, Options* o) {
    AddRunInputs(run, o);
    AddMilliseconds(run, "--pump", &o->pumpMs, 0, "how long the message loop runs");
    run->add_flag("--isolate", o->isolate, "run it all in a child process, which a crash or hang ends alone");
    AddMilliseconds(run, "--timeout", &o->timeoutMs, 1, "with --isolate: the time each step may take");
    run->add_option("--trace", o->trace, "also write the run in the Trace Event Format (Perfetto, chrome://tracing)")
        ->type_name("FILE");
}

// Appends to o->posts without clearing it, so it is meant to run once per command line. The first
// malformed text throws and leaves the rest unread.
void ParsePosts(Options* o) {
    for (const std::string& text : o->postTexts) o->posts.push_back(ParsePost(text));
}

void RunValidate(const CLI::App& run, Options* o) {
    for (const std::string& text : o->postTexts) o->posts.push_back(ParsePost(text));
    // Asks the parser whether the option was given, because timeoutMs holds a default and cannot
    // tell. A child is let through, since the options forwarded to it may include --timeout.
    if (run.count("--timeout") && !o->isolate && !o->child) throw UsageError{"--timeout belongs to run --isolate"};
}

// A whole run in a child: its timeline as it wrote it, then how it ended.
int IsolatedRun(const Options& o, Report& report) {
    // Only for a child whose watchdog cannot act: every step at its limit.
    const size_t steps = (o.queries.empty() ? 64 : o.queries.size()) + 8;
    // The catalogue is not read on this side, so without --query 64 queries are assumed, making 72
    // steps; three --query options make 11. With --pump 1000 the extra allowance is 31000 ms.
    ChildRun run(o.operand, Backstop(o.timeoutMs, steps, o.pumpMs + 30000));
    // RunInChild adds the failure and the step to this object. It writes that summary only if the
    // child wrote none and the text below is not empty.
    run.summaryFields = Json::object();
    run.summaryText = "run ended: ";
    const ChildEnd end = RunInChild(o, report, run);
    return end.finished ? end.exitCode : int(kFailed);
}

// Does the whole run in this process: load the core, fill the catalogue, query, post, pump,
// destroy, unload. An unusable catalogue, core or event manager ends it early with kBadInput. A
// failed query does not stop it but makes the result kFailed; undelivered posts bring only a
// warning.
int Run(const Options& o, Report& report) {
    const std::string file = o.operand;
    Catalogue catalogue;
    if (!ReadGoodCatalogue(report, file, &catalogue)) return kBadInput;

    Watchdog watchdog(report, o.child, o.timeoutMs);
    Trace trace(report, o.trace);
    // Written on every way out once the run began, the way it went so far.
    struct TraceFile {
        Trace& trace;
        Report& report;
        // Locals are destroyed in reverse order, so this runs after the module and the tracer
        // below are gone, and events from an early unload still reach the file. Run's return value
        // is already fixed by then.
        ~TraceFile() {
            std::string error;
            if (trace.Enabled() && !trace.Write(&error)) report.Error(error);
        }
    } traceFile{trace, report};
    // Declared before the module, so that on every way out the module is
    // unloaded (and the tracer hears its last events) before it goes.
    Tracer tracer(report);
    tracer.SetObserver([&](uint32_t id, uintptr_t p1, uintptr_t p2, const std::string& name) {
        // Without a trace file Delivered is never called. The outstanding count does not suffer,
        // as it depends on completions alone.
        if (!trace.Enabled()) return;
        const double began = report.Ms();
        Json args{{"id", id}, {"p1", p1}, {"p2", p2}};
        if (!name.empty()) args["name"] = name;
        trace.Instant("event " + std::to_string(id) + (name.empty() ? "" : " " + name), "event", args);
        // Null except while the posting block further down is running, so events from queries and
        // shutdown are matched to no post.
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
    // Subscribed before the log service is registered and the catalogue filled, so that the tracer
    // hears the events these and the queries set off.
    ScopedSubscription subscription(module, events, &tracer, 0);
    report.Line("subscribed", Json{{"level", 0}}, "tracing listener subscribed on level 0");
    void* hLog = core->RegisterInterface(APPCORE_NAME_LOG, static_cast<IHostLog*>(&tracer));
    if (!FillCatalogue(report, core, catalogue)) return kBadInput;

    std::vector<std::string> queries = o.queries;
    // Without --query, every catalogue entry is asked for in file order.
    if (queries.empty())
        for (const CatalogueEntry& e : catalogue.entries) queries.push_back(e.name);
    int failed = 0;
    for (const std::string& name : queries) {
        watchdog.Step("query " + Quoted(name));
        report.Line("query", Json{{"name", name}}, "query " + Quoted(name));
        TraceSlice slice(trace, "query " + name, "query", report);
        // Looking a name up can load and start the plug-in behind it, so the time measured covers
        // that work as well as the lookup.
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
        // Lives only for this block. Posts dropped later, when the core is destroyed, find no
        // tracker and cannot change the count taken below.
        PostTracker posts(report, trace);
        int number = 0;
        for (const Options::Post& post : o.posts) posts.Post(++number, post, core);
        // The pump time is passed along because this step is expected to last that long: --pump
        // 10000 alone exceeds the default step limit of 5000 ms.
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
    // Withdrawn only after Destroy, so that plug-ins can still log while they shut down, and
    // before Unload, because the call goes through the core module's own code.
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

}  // namespace appcore
