// The appcore host end to end: the real program, the real core and real
// plug-ins, judged by the JSON lines it writes and by its exit code.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "host/FileSystem.h"
#include "host/Process.h"
#include "support/CurrentFolder.h"

namespace {

using nlohmann::json;
using platform::FromUtf8;
using platform::ToUtf8;
using platform::WString;

std::string Bin(const std::string& file) { return ToUtf8(platform::ExecutableDirectory()) + file; }
std::string Plugin(const std::string& base) { return Bin(base + PLUGIN_SUFFIX); }
std::string CoreModule() { return ToUtf8(platform::ExecutableDirectory() + platform::LibraryFileName(FromUtf8("AppCore"))); }
const std::string kSamples = Bin("samples.catalogue");

// Time enough for any run under Wine on a loaded machine; a run that takes
// longer hangs, and is killed so that the test can say so.
const uint32_t kHangMs = 60000;

struct Outcome {
    int code = -1;
    bool timedOut = false;
    std::string out, err;
    std::vector<json> lines;  // stdout, one object a line

    // Index of the first line at or after from that matches; -1 for none.
    int Find(const std::function<bool(const json&)>& match, int from = 0) const {
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
            if (match(lines[i])) return static_cast<int>(i);
        return -1;
    }
    std::vector<json> All(const std::string& what) const {
        std::vector<json> found;
        for (const json& j : lines)
            if (j.value("what", "") == what) found.push_back(j);
        return found;
    }
};

// With json, every line of standard output must be a JSON object.
Outcome Appcore(const std::vector<std::string>& args, bool json = false) {
    Outcome o;
    appcore::host::ProcessOutput result;
    std::string error;
    const bool started =
        appcore::host::RunProcess(platform::ExecutableDirectory() + FromUtf8(APPCORE_EXE), args, &result, &error, kHangMs);
    EXPECT_TRUE(started) << error;
    o.code = result.exitCode;
    o.timedOut = result.timedOut;
    EXPECT_FALSE(o.timedOut) << "appcore hung and was killed after " << kHangMs << " ms";
    o.out = result.out;
    o.err = result.err;
    size_t pos = 0;
    while (json && pos < o.out.size()) {
        size_t end = o.out.find('\n', pos);
        if (end == std::string::npos) end = o.out.size();
        std::string line = o.out.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows text mode
        if (line.empty()) continue;
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not a JSON line: " << line;
        if (!j.is_discarded()) o.lines.push_back(j);
    }
    return o;
}

Outcome Json(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    return Appcore(args, true);
}

std::function<bool(const json&)> What(const std::string& what) {
    return [what](const json& j) { return j.value("what", "") == what; };
}
std::function<bool(const json&)> Event(uint32_t id, const std::string& name = std::string()) {
    return [=](const json& j) {
        return j.value("what", "") == "event" && j.value("id", 0u) == id && (name.empty() || j.value("name", "") == name);
    };
}
std::function<bool(const json&)> Log(const std::string& from, const std::string& text) {
    return [=](const json& j) {
        return j.value("what", "") == "log" && j.value("from", "") == from &&
               j.value("text", "").find(text) != std::string::npos;
    };
}
std::function<bool(const json&)> Named(const std::string& what, const std::string& name) {
    return [=](const json& j) { return j.value("what", "") == what && j.value("name", "") == name; };
}

// Checks that the steps appear in this order, each after the one before.
void ExpectInOrder(const Outcome& o, const std::vector<std::pair<std::string, std::function<bool(const json&)>>>& steps) {
    int at = 0;
    for (const auto& step : steps) {
        const int found = o.Find(step.second, at);
        ASSERT_GE(found, 0) << "missing, or out of order: " << step.first << "\n" << o.out;
        at = found + 1;
    }
}

// A folder of the test's own, with a non-ASCII name so that every path
// handed to appcore goes through the wide-text routes.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        m_Dir = appcore::host::TempDirectory() +
                FromUtf8("appcore-t\xC3\xABst-" + std::to_string(appcore::host::CurrentProcessId()) + "-" +
                         std::to_string(++counter));
        ASSERT_TRUE(appcore::host::MakeDirectory(m_Dir)) << ToUtf8(m_Dir);
        m_Dir += appcore::host::DirectoryOf(platform::ExecutableDirectory()).back();  // the separator
        ASSERT_TRUE(appcore::host::MakeDirectory(m_Dir + FromUtf8("sub")));
    }
    void TearDown() override {
        for (const WString& f : m_Files) appcore::host::RemoveFile(f);
        appcore::host::RemoveEmptyDirectory(m_Dir + FromUtf8("sub"));
        appcore::host::RemoveEmptyDirectory(m_Dir);
    }

    // Writes a file into the test's folder and returns its full path.
    std::string Write(const std::string& name, const std::string& content) {
        const WString path = m_Dir + FromUtf8(name);
        EXPECT_TRUE(appcore::host::WriteFile(path, content));
        m_Files.push_back(path);
        return ToUtf8(path);
    }
    std::string Dir() const { return ToUtf8(m_Dir); }

    // Paths that name something other than a regular file, as this platform
    // has them, each with the words appcore must use for it.
    struct NonFile {
        std::string path, what;
    };
    std::vector<NonFile> NonFiles() {
        std::vector<NonFile> found = {{Dir(), "is a directory, not a regular file"}};
#if defined(_WIN32)
        found.push_back({"NUL", "is a device, not a regular file"});
#else
        // Opened for reading, a FIFO blocks until someone writes.
        const WString fifo = m_Dir + FromUtf8("fifo");
        EXPECT_EQ(mkfifo(ToUtf8(fifo).c_str(), 0600), 0);
        m_Files.push_back(fifo);
        found.push_back({ToUtf8(fifo), "is a FIFO, not a regular file"});
        found.push_back({"/dev/null", "is a character device, not a regular file"});
#endif
        return found;
    }

private:
    WString m_Dir;
    std::vector<WString> m_Files;
};

TEST_F(HostTest, RunShowsTheSamplesTimelineInOrder) {
    const Outcome o = Json({"run", kSamples, "--query", "sample_chain", "--query", "sample_ticker", "--post",
                            "100,1,2", "--pump", "1500"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    ExpectInOrder(o, {
        {"core loaded", What("core-loaded")},
        {"query sample_chain", Named("query", "sample_chain")},
        {"sample_chain starts", Log("sample_chain", "asking for sample_greeter")},
        {"sample_greeter registered on demand", Event(1, "sample_greeter")},
        {"sample_chain gets it", Log("sample_chain", "got sample_greeter")},
        {"sample_chain registered", Event(1, "sample_chain")},
        {"query sample_chain found", [](const json& j) { return Named("query-result", "sample_chain")(j) && j["result"] == 0; }},
        {"query sample_ticker", Named("query", "sample_ticker")},
        {"sample_ticker registered", Event(1, "sample_ticker")},
        {"query sample_ticker found", [](const json& j) { return Named("query-result", "sample_ticker")(j) && j["result"] == 0; }},
        {"post queued", [](const json& j) { return What("post")(j) && j["result"] == 0 && j["id"] == 100; }},
        {"pump", What("pump")},
        {"event 100 delivered", [](const json& j) { return Event(100)(j) && j["p1"] == 1 && j["p2"] == 2 && j["thread"] == 1; }},
        {"post completed", [](const json& j) { return What("post-completed")(j) && j["post"] == 1; }},
        {"pump done", [](const json& j) { return What("pump-done")(j) && j["outstanding"] == 0; }},
        {"destroy", What("destroy")},
        {"listeners dropped", Event(0)},
        // Ascending order of the plug-ins' paths.
        {"sample_chain shut down", Log("sample_chain", "shut down")},
        {"sample_greeter shut down", Log("sample_greeter", "shut down")},
        {"sample_ticker shut down", Log("sample_ticker", "worker stopped")},
        {"destroyed", What("destroyed")},
        {"unload", What("unload")},
        {"core_pluginmagr withdrawn", Event(2, "core_pluginmagr")},
        {"core_pluginlst withdrawn", Event(2, "core_pluginlst")},
        {"core_eventmagr withdrawn", Event(2, "core_eventmagr")},
        {"listeners dropped at unload", Event(0)},
        {"unloaded", What("unloaded")},
        {"summary", [](const json& j) { return What("summary")(j) && j["failed"] == 0 && j["outstanding"] == 0; }},
    });

    // The worker posts its ticks on its own thread; the core fires them in
    // order on the loading thread while the host pumps.
    const int pump = o.Find(What("pump")), done = o.Find(What("pump-done"));
    int at = pump;
    for (int n = 1; n <= 3; ++n) {
        const int posted = o.Find(Log("sample_ticker", "posted tick " + std::to_string(n)));
        ASSERT_GE(posted, 0) << o.out;
        EXPECT_NE(o.lines[posted]["thread"], 1);
        at = o.Find([n](const json& j) { return Event(1001)(j) && j["p1"] == n; }, at + 1);
        ASSERT_GT(at, pump) << "tick " << n << "\n" << o.out;
        EXPECT_LT(at, done);
        EXPECT_EQ(o.lines[at]["thread"], 1);
        EXPECT_GE(o.Find(Log("sample_ticker", "heard tick " + std::to_string(n)), at), 0);
    }
    EXPECT_GE(o.Find(Log("sample_ticker", "heard 3 tick(s)")), 0);
}

// Ids in decimal with their hex beside them, as hashed ids read best.
TEST_F(HostTest, RunWithoutJsonTellsTheSameStoryAsText) {
    const Outcome o = Appcore({"run", kSamples, "--query", "sample_chain", "--post", "0xdeadbeef,1,2", "--pump", "0"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("registered \"sample_greeter\""), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("event 1 [0x1] (0, 0x"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("post 1: event 3735928559 [0xdeadbeef] (1, 2) queued"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("withdrawn \"core_eventmagr\""), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("core module unloaded"), std::string::npos) << o.out;
}

TEST_F(HostTest, RunQueriesEveryCatalogueNameWhenNoneIsGiven) {
    const Outcome o = Json({"run", kSamples, "--pump", "0"});
    ASSERT_EQ(o.code, 0) << o.err;
    std::vector<std::string> asked;
    for (const json& j : o.All("query-result")) {
        asked.push_back(j["name"]);
        EXPECT_EQ(j["result"], 0) << j;
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"sample_greeter", "sample_chain", "sample_ticker"}));
}

// A failed query says why: which of not loading, not starting and starting
// without registering the name happened.
TEST_F(HostTest, RunReportsFailedQueriesWithTheirReasonAndStillShutsDown) {
    Write("sub/notalib.txt", "plain text\n");
    // sample_chain's start fails without sample_greeter in the catalogue.
    const std::string catalogue = Write("broken.catalogue", "broken = sub/notalib.txt\nmisnamed = " +
                                                                Plugin("sample_greeter") + "\nsample_chain = " +
                                                                Plugin("sample_chain") + "\n");
    const std::vector<std::pair<std::string, std::string>> reasons = {
        {"nobody", "nobody registered it and the catalogue has no entry for it"},
        {"broken", "(line 1) did not start: not a loadable library"},
        {"sample_chain", "(line 3) did not start: its Dll_Startup failed"},
        {"misnamed", "(line 2) started without registering the name"},
    };
    std::vector<std::string> args = {"run", catalogue, "--pump", "0"};
    for (const auto& r : reasons) args.insert(args.end(), {"--query", r.first});
    const Outcome o = Json(args);
    EXPECT_EQ(o.code, 1);
    const std::vector<json> results = o.All("query-result");
    ASSERT_EQ(results.size(), reasons.size()) << o.out;
    for (size_t i = 0; i < reasons.size(); ++i) {
        EXPECT_EQ(results[i]["name"], reasons[i].first);
        EXPECT_EQ(results[i]["result"], -1);
        EXPECT_NE(results[i].value("reason", "").find(reasons[i].second), std::string::npos) << results[i];
        EXPECT_NE(o.err.find("query \"" + reasons[i].first + "\" failed: "), std::string::npos) << o.err;
    }
    EXPECT_GE(o.Find(What("unloaded")), 0);
    EXPECT_EQ(o.All("summary").at(0)["failed"], static_cast<int>(reasons.size()));
}

TEST_F(HostTest, InspectOfAWellBehavedPlugin) {
    const Outcome o = Json({"inspect", Plugin("sample_ticker"), "--pump", "1500"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const json exports = o.All("exports").at(0);
    EXPECT_EQ(exports["Dll_Startup"], true);
    EXPECT_EQ(exports["Dll_Shutdown"], true);
    const json start = o.All("start").at(0);
    EXPECT_EQ(start["result"], 0);
    EXPECT_GE(start["took_ms"].get<double>(), 0.0);
    EXPECT_EQ(o.All("registered").at(0)["names"], json({"sample_ticker"}));
    EXPECT_EQ(o.All("withdrawn").at(0)["names"], json({"sample_ticker"}));
    EXPECT_TRUE(o.All("leak").empty());
    // The core gives no way to list listeners: the summary says so rather
    // than call the plug-in well-behaved.
    EXPECT_EQ(o.All("summary").at(0)["ok"], true);
    EXPECT_EQ(o.All("summary").at(0)["listeners_checked"], false);
    const Outcome text = Appcore({"inspect", Plugin("sample_ticker")});
    EXPECT_NE(text.out.find("no problems found (listeners left subscribed are not checked)"), std::string::npos) << text.out;
    // Its ticks were pumped while it was loaded.
    EXPECT_GE(o.Find(Log("sample_ticker", "heard tick 3")), 0) << o.out;
}

TEST_F(HostTest, InspectWarnsOfEveryInterfaceLeftBehind) {
    const Outcome o = Json({"inspect", Plugin("leaky_plugin")});
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_EQ(o.All("start").at(0)["result"], 0);
    EXPECT_EQ(o.All("registered").at(0)["names"], json({"leaky_kept", "leaky_withdrawn"}));
    EXPECT_EQ(o.All("withdrawn").at(0)["names"], json({"leaky_withdrawn"}));
    const std::vector<json> leaks = o.All("leak");
    ASSERT_EQ(leaks.size(), 1u) << o.out;
    EXPECT_EQ(leaks[0]["name"], "leaky_kept");
    EXPECT_NE(o.err.find("left \"leaky_kept\" registered after it was unloaded"), std::string::npos) << o.err;
    EXPECT_EQ(o.All("summary").at(0)["ok"], false);
}

TEST_F(HostTest, InspectOfAChainNeedsTheCatalogueOfItsDependency) {
    // Without the catalogue, or with one that lacks the dependency, the
    // failed start names what it asked for and what to do.
    const Outcome alone = Json({"inspect", Plugin("sample_chain")});
    EXPECT_EQ(alone.code, 1);
    EXPECT_EQ(alone.All("start").at(0)["result"], 1);
    EXPECT_NE(alone.err.find("Dll_Startup returned 1"), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("asked for \"sample_greeter\" while starting, which nobody provides: no plug-in "
                             "registered it, and no catalogue was given: name the plug-in that provides it with "
                             "--catalogue FILE"),
              std::string::npos)
        << alone.err;
    const std::string lacking = Write("lacking.catalogue", "sample_ticker = " + Plugin("sample_ticker") + "\n");
    const Outcome without = Json({"inspect", Plugin("sample_chain"), "--catalogue", lacking});
    EXPECT_EQ(without.code, 1);
    EXPECT_NE(without.err.find("asked for \"sample_greeter\" while starting, which nobody provides: the catalogue "
                               "\"" + lacking + "\" names no plug-in for it"),
              std::string::npos)
        << without.err;

    const Outcome withCatalogue = Json({"inspect", Plugin("sample_chain"), "--catalogue", kSamples});
    ASSERT_EQ(withCatalogue.code, 0) << withCatalogue.err;
    EXPECT_EQ(withCatalogue.All("registered").at(0)["names"], json({"sample_greeter", "sample_chain"}));
    EXPECT_EQ(withCatalogue.All("withdrawn").at(0)["names"], json({"sample_chain"}));
    // sample_greeter, loaded on demand, withdrew its interface when the core
    // shut it down: no leak.
    EXPECT_TRUE(withCatalogue.All("leak").empty()) << withCatalogue.out;
}

TEST_F(HostTest, InspectCatchesAnExceptionFromDllStartup) {
    const Outcome o = Json({"inspect", Plugin("throw_startup_plugin")});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.All("start").at(0)["threw"], true);
    EXPECT_NE(o.err.find("an exception left Dll_Startup"), std::string::npos) << o.err;
    EXPECT_EQ(o.All("summary").at(0)["ok"], false);
}

// A plug-in that crashes, aborts, hangs, exits or throws, in Dll_Startup or while
// its library loads: inspect, check and run --isolate keep it in a child
// process, name the step and what happened, exit with 1 and never crash or
// hang with it; under Wine no debugger starts either.
TEST_F(HostTest, MisbehavingPluginsAreReportedWithTheirStep) {
    struct Case {
        std::string plugin, how, step;  // empty how: no fault of the process, see below
    };
    const std::vector<Case> cases = {
        {"crash_startup_plugin", "crashed", "Dll_Startup"},
        // The Windows loader catches a fault in a library's initialisation
        // and fails the load ("refused" below).
#if defined(_WIN32)
        {"crash_load_plugin", "refused", "library load"},
#else
        {"crash_load_plugin", "crashed", "library load"},
#endif
        {"abort_startup_plugin", "aborted", "Dll_Startup"},
        {"abort_load_plugin", "aborted", "library load"},
        {"hang_startup_plugin", "hung", "Dll_Startup"},
        {"hang_load_plugin", "hung", "library load"},
        // Ending the process in a step is no end of appcore's own.
        {"exit_startup_plugin", "exited", "Dll_Startup"},
        // An exception out of a constructor ends in std::terminate on Linux;
        // the Windows loader catches it too. One out of Dll_Startup is
        // caught, and is a failed start.
#if defined(_WIN32) && defined(_WIN64)
        {"throw_load_plugin", "refused", "library load"},
#elif defined(_WIN32)
        // On x86 the DWARF unwinder shared by the modules finds no handler
        // in the loader's frames: std::terminate, as on Linux.
        {"throw_load_plugin", "aborted", "library load"},
#else
        // std::terminate, unless the loader's frames can be unwound (as
        // under ThreadSanitizer), when the exception reaches appcore.
        {"throw_load_plugin", "aborted|threw", "library load"},
#endif
        {"throw_startup_plugin", "", "Dll_Startup"},
    };
    // Long enough for a step of a sound plug-in under Wine on a loaded
    // machine; a hanging one costs this much.
    const std::string timeout = "4000";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const bool atLoad = c.step == "library load";
        const std::string catalogue = Write(c.plugin + ".catalogue", "faulty = " + Plugin(c.plugin) + "\n");
        auto expectFailure = [&](const Outcome& o, const std::string& step, const std::string& what) {
            EXPECT_EQ(o.code, 1) << what << "\n" << o.err;
            const std::vector<json> failures = o.All("failure");
            ASSERT_EQ(failures.size(), 1u) << what << "\n" << o.out;
            const std::string how = failures[0].value("how", "");
            EXPECT_NE(("|" + c.how + "|").find("|" + how + "|"), std::string::npos) << what << ": " << failures[0];
            EXPECT_EQ(failures[0]["step"], step) << what << ": " << failures[0];
            EXPECT_NE(o.err.find(how + " in " + step), std::string::npos) << what << "\n" << o.err;
            EXPECT_EQ(o.err.find("Unhandled exception"), std::string::npos) << "a debugger spoke\n" << o.err;
        };

        const Outcome inspect = Json({"inspect", Plugin(c.plugin), "--timeout", timeout});
        if (c.how == "refused") {
            EXPECT_EQ(inspect.code, 2) << inspect.err;
            EXPECT_NE(inspect.err.find("not a loadable library"), std::string::npos) << inspect.err;
            const Outcome check = Json({"check", catalogue, "--timeout", timeout});
            EXPECT_EQ(check.code, 1) << check.err;
            EXPECT_NE(check.All("entry").at(0).value("problem", "").find("not a loadable library"), std::string::npos)
                << check.out;
            continue;
        }
        if (c.how.empty()) {
            EXPECT_EQ(inspect.code, 1) << inspect.err;
            EXPECT_EQ(inspect.All("start").at(0)["threw"], true) << inspect.out;
            EXPECT_TRUE(inspect.All("failure").empty()) << inspect.out;
        } else {
            expectFailure(inspect, c.step, "inspect");
        }
        // Every inspection ends with its summary.
        ASSERT_EQ(inspect.All("summary").size(), 1u) << inspect.out;
        EXPECT_EQ(inspect.All("summary")[0]["ok"], false);

        // check loads the library and starts nothing: only a fault at load shows.
        const Outcome check = Json({"check", catalogue, "--timeout", timeout});
        const std::vector<json> entries = check.All("entry");
        ASSERT_EQ(entries.size(), 1u) << check.out << check.err;
        if (atLoad) {
            EXPECT_EQ(check.code, 1) << check.err;
            EXPECT_EQ(entries[0]["ok"], false);
            EXPECT_NE(entries[0].value("problem", "").find(" in library load ("), std::string::npos) << entries[0];
        } else {
            EXPECT_EQ(check.code, 0) << check.err;
            EXPECT_EQ(entries[0]["ok"], true) << entries[0];
        }

        // A whole run in a child: the query is the step that loads and starts it.
        const Outcome run = Json({"run", catalogue, "--isolate", "--timeout", timeout, "--pump", "0"});
        if (c.how.empty()) {
            EXPECT_EQ(run.code, 1) << run.err;
            EXPECT_TRUE(run.All("failure").empty()) << run.out;
            EXPECT_NE(run.All("query-result").at(0).value("reason", "").find("did not start"), std::string::npos) << run.out;
            EXPECT_GE(run.Find(What("unloaded")), 0) << run.out;
        } else {
            expectFailure(run, "query \"faulty\"", "run --isolate");
            EXPECT_GE(run.Find(Named("query", "faulty")), 0) << "the child's timeline comes first\n" << run.out;
        }
        EXPECT_EQ(run.All("summary").size(), 1u) << run.out;
    }
}

// A check loads each library in a child of its own: one that crashes takes
// nothing else down, and the good lines around it are still found good.
TEST_F(HostTest, CheckGoesOnPastALibraryThatCrashes) {
    const std::string catalogue =
        Write("mixed.catalogue", "sample_greeter = " + Plugin("sample_greeter") + "\nfaulty = " +
                                     Plugin("crash_load_plugin") + "\nsample_ticker = " + Plugin("sample_ticker") + "\n");
    const Outcome o = Json({"check", catalogue});
    EXPECT_EQ(o.code, 1) << o.err;
    const std::vector<json> entries = o.All("entry");
    ASSERT_EQ(entries.size(), 3u) << o.out;
    // (On Windows the loader refuses it: not a loadable library.)
    EXPECT_EQ(entries[0]["ok"], true);
    EXPECT_EQ(entries[1]["ok"], false);
    EXPECT_EQ(entries[2]["ok"], true);
    EXPECT_EQ(o.All("summary").at(0)["problems"], 1);
}

// One exit-code rule for a malformed catalogue line, in run and in check (2),
// apart from problems with what the lines name (1 for check); and each
// problem is written once, in the text form as in JSON.
TEST_F(HostTest, CheckWritesEachProblemOnceAndMalformedLinesAreBadInput) {
    const std::string malformed = Write("malformed.catalogue", "good = " + Plugin("sample_greeter") + "\nno equals sign\n");
    const std::string missing = Write("missing.catalogue", "good = " + Plugin("sample_greeter") + "\nabsent = sub/absent" PLUGIN_SUFFIX "\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {{"check", malformed}, 2, "expected \"name = path\""},
        {{"run", malformed, "--pump", "0"}, 2, "expected \"name = path\""},
        {{"check", missing}, 1, "no such file"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        const Outcome o = Appcore(c.args);
        EXPECT_EQ(o.code, c.code) << "appcore" << shown << "\n" << o.err;
        const std::string all = o.out + o.err;
        const size_t first = all.find(c.problem);
        ASSERT_NE(first, std::string::npos) << "appcore" << shown << "\n" << all;
        EXPECT_EQ(all.find(c.problem, first + 1), std::string::npos) << "written twice: appcore" << shown << "\n" << all;
    }
}

TEST_F(HostTest, CheckPassesTheSamplesCatalogue) {
    const Outcome o = Json({"check", kSamples});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::vector<json> entries = o.All("entry");
    ASSERT_EQ(entries.size(), 3u);
    for (const json& e : entries) {
        EXPECT_EQ(e["ok"], true) << e;
        EXPECT_EQ(e["Dll_Shutdown"], true) << e;
    }
    EXPECT_EQ(o.All("summary").at(0)["problems"], 0);
}

TEST_F(HostTest, CheckReportsEveryBadLineWithItsNumber) {
    Write("sub/notalib.txt", "plain text\n");
    std::string e64, e65;  // UTF-16 code units, not bytes, are counted
    for (int i = 0; i < 64; ++i) e64 += "\xC3\xA9";
    e65 = e64 + "\xC3\xA9";
    // Each line and the problem it has; empty for a good line.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"# a comment, then a blank line", ""},
        {"", ""},
        {"good = " + Plugin("sample_greeter"), ""},
        {"  spaced   =   " + Plugin("sample_chain") + "  ", ""},
        {e64 + " = " + Plugin("sample_greeter"), ""},
        {"no equals sign", "expected \"name = path\""},
        {" = " + Plugin("sample_greeter"), "the name before \"=\" is empty"},
        {"empty =", "the path after \"=\" is empty"},
        {e65 + " = " + Plugin("sample_greeter"), "the name is 65 UTF-16 code units long, at most 64"},
        {"long = " + std::string(1100, 'a'), "UTF-16 code units long, at most 1024"},
        {"good = " + Plugin("sample_ticker"), "the name \"good\" is already given on line 3"},
        {"missing = sub/absent" PLUGIN_SUFFIX, "no such file"},
        {"text = sub/notalib.txt", "not a loadable library"},
        {"core = " + CoreModule(), "does not export Dll_Startup"},
        {"bad = \xFF\xFE", "not valid UTF-8"},
    };
    std::string text;
    for (const auto& l : lines) text += l.first + "\n";
    const std::string catalogue = Write("bad.catalogue", text);
    const Outcome o = Json({"check", catalogue});
    // Malformed lines are bad input, to check as to run.
    EXPECT_EQ(o.code, 2);
    int problems = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string& expected = lines[i].second;
        const int at = o.Find([number](const json& j) { return What("entry")(j) && j["line"] == number; });
        if (i < 2) {
            EXPECT_LT(at, 0) << "comments and blank lines are no entries";
            continue;
        }
        ASSERT_GE(at, 0) << "line " << number << "\n" << o.out;
        const json& entry = o.lines[at];
        if (expected.empty()) {
            EXPECT_EQ(entry["ok"], true) << entry;
            continue;
        }
        ++problems;
        EXPECT_EQ(entry["ok"], false) << entry;
        EXPECT_NE(entry.value("problem", "").find(expected), std::string::npos) << entry;
    }
    EXPECT_EQ(o.All("summary").at(0)["problems"], problems);
    // Relative paths are taken from the catalogue's folder, not the current one.
    const int text_line = o.Find([](const json& j) { return What("entry")(j) && j.value("name", "") == "text"; });
    ASSERT_GE(text_line, 0);
    EXPECT_EQ(o.lines[text_line]["path"].get<std::string>().rfind(Dir(), 0), 0u) << o.lines[text_line];
}

TEST_F(HostTest, EveryBadInputGetsItsMessageAndExitCode) {
    Write("notalib.txt", "plain text\n");
    const std::string notalib = Dir() + "notalib.txt";
    const std::string missing = Dir() + "absent.catalogue";
    const std::string malformed = Write("malformed.catalogue", "# fine\nsample_greeter sample_greeter.so\n");
    const std::string tooLong = Write("long.catalogue", std::string(65, 'n') + " = x" PLUGIN_SUFFIX "\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\" (try"},
        // Slips of the keyboard get the name they most likely were.
        {{"--versio"}, 2, "unknown option --versio; did you mean --version? (try appcore --help)"},
        {{"--jsn", "run", kSamples}, 2, "did you mean --json?"},
        {{"rn", kSamples}, 2, "unknown command \"rn\"; did you mean run?"},
        {{"inspekt", kSamples}, 2, "did you mean inspect?"},
        {{"run", kSamples, "--isolat"}, 2, "not expected: --isolat; did you mean --isolate? (try appcore run --help)"},
        {{"inspect", Plugin("sample_chain"), "--catalog=" + kSamples}, 2, "did you mean --catalogue?"},
        {{"run"}, 2, "CATALOGUE is required"},
        {{"run", kSamples, "--bogus"}, 2, "not expected: --bogus"},
        {{"run", kSamples, "--query"}, 2, "--query: 1 required NAME missing"},
        {{"run", kSamples, "--post", "abc"}, 2, "--post \"abc\": expected ID[,P1[,P2]]"},
        {{"run", kSamples, "--post", "7,1,2,3"}, 2, "--post \"7,1,2,3\": expected"},
        {{"run", kSamples, "--post", "1,0,0"}, 2, "event ids 0, 1 and 2 belong to the core"},
        {{"run", kSamples, "--pump", "soon"}, 2, "--pump: Value soon not in range"},
        {{"run", kSamples, "--timeout", "100"}, 2, "--timeout belongs to run --isolate"},
        {{"check", kSamples, "--query", "x"}, 2, "not expected"},
        {{"check", kSamples, kSamples}, 2, "not expected"},
        {{"graph", kSamples, "--format", "png"}, 2, "--format: png not in {dot,mermaid}"},
        {{"inspect", Plugin("sample_greeter"), "--timeout", "0"}, 2, "--timeout: Value 0 not in range"},
        {{"run", missing}, 2, "cannot read the catalogue"},
        {{"run", Dir()}, 2, "cannot read the catalogue"},
        {{"check", missing}, 2, "cannot read the catalogue"},
        {{"run", malformed}, 2, ":2: expected \"name = path\""},
        {{"run", tooLong}, 2, ":1: the name is 65 UTF-16 code units long"},
        {{"--core", missing, "run", kSamples}, 2, "no such file"},
        {{"--core", notalib, "run", kSamples}, 2, "is not a loadable library"},
        {{"--core", Plugin("sample_greeter"), "run", kSamples}, 2, "is not the core module"},
        {{"inspect", missing}, 2, "no such file"},
        {{"inspect", notalib}, 2, "not a loadable library"},
        {{"inspect", CoreModule()}, 1, "does not export Dll_Startup"},
        {{"inspect", Plugin("sample_greeter"), "--catalogue", malformed}, 2, ":2: expected \"name = path\""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        const Outcome o = Json(c.args);
        EXPECT_EQ(o.code, c.code) << "appcore" << shown << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << "appcore" << shown << "\nstderr: " << o.err;
        // A usage error is one line that points to the help, not the help.
        if (o.err.find("(try appcore") != std::string::npos) {
            EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "appcore" << shown << "\nstderr: " << o.err;
            EXPECT_TRUE(o.out.empty()) << o.out;
        }
    }
}

// A path that starts with "/" is a path, for appcore.exe too: Wine passes a
// Unix path on as it is, and Windows takes it from the current drive's root.
TEST_F(HostTest, APathThatStartsWithASlashIsAPath) {
    // Under Wine the Unix root is drive Z:.
    auto unix = [](std::string path) {
#if defined(_WIN32)
        if (path.compare(0, 3, "Z:\\") != 0) return std::string();
        path.erase(0, 2);
        std::replace(path.begin(), path.end(), '\\', '/');
#endif
        return path;
    };
    const std::string greeter = unix(Plugin("sample_greeter")), core = unix(CoreModule());
    if (greeter.empty() || core.empty()) GTEST_SKIP() << "the tests' folder is not on drive Z:";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"inspect", greeter},
                                                  {"inspect", "--", greeter},
                                                  {"--core", core, "inspect", greeter}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Outcome o = Json(args);
        EXPECT_EQ(o.code, 0) << o.err;
        ASSERT_FALSE(o.All("registered").empty()) << o.out;
        EXPECT_EQ(o.All("registered").at(0)["names"], json({"sample_greeter"})) << o.out;
    }
}

// A plug-in whose own library, which it imports, is missing from its folder:
// every command names that library; with it back, the plug-in is fine.
TEST_F(HostTest, AMissingImportOfAPlugInIsNamed) {
    std::string plugin, helper;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Bin("deps_plugins/" DEPS_PLUGIN_FILE)), &plugin));
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Bin("deps_plugins/" DEPS_HELPER_FILE)), &helper));
    const std::string copy = Write("sub/" DEPS_PLUGIN_FILE, plugin);
    const std::string catalogue = Write("deps.catalogue", "deps_plugin = sub/" DEPS_PLUGIN_FILE "\n");
    const std::string missing = "not a loadable library: it ";

    const Outcome inspect = Json({"inspect", copy});
    EXPECT_EQ(inspect.code, 2) << inspect.err;
    EXPECT_NE(inspect.err.find("cannot inspect \"" + copy + "\": " + missing), std::string::npos) << inspect.err;
    EXPECT_NE(inspect.err.find(DEPS_HELPER_FILE ", which is not found"), std::string::npos) << inspect.err;
    EXPECT_TRUE(inspect.All("start").empty()) << inspect.out;

    const Outcome check = Json({"check", catalogue});
    EXPECT_EQ(check.code, 1) << check.err;
    const std::vector<json> entries = check.All("entry");
    ASSERT_EQ(entries.size(), 1u) << check.out;
    EXPECT_EQ(entries[0]["ok"], false);
    EXPECT_EQ(entries[0].value("missing_import", ""), DEPS_HELPER_FILE) << entries[0];
    EXPECT_NE(entries[0].value("problem", "").find(missing), std::string::npos) << entries[0];

    const Outcome run = Json({"run", catalogue, "--pump", "0"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("did not start: " + missing), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(DEPS_HELPER_FILE), std::string::npos) << run.err;

    Write("sub/" DEPS_HELPER_FILE, helper);
    const Outcome fixed = Json({"inspect", copy});
    EXPECT_EQ(fixed.code, 0) << fixed.err;
    EXPECT_EQ(fixed.All("registered").at(0)["names"], json({"deps_plugin"})) << fixed.out;
    const Outcome passes = Json({"check", catalogue});
    EXPECT_EQ(passes.code, 0) << passes.out;
}

#if defined(_WIN32)
// A plug-in that imports a library beside itself and one beside appcore.exe,
// run from another folder: it loads, and without its own library appcore
// names that one, and the two searches in the loader's order.
TEST_F(HostTest, AnImportBesideTheProgramIsFoundAndTheSearchesAreNamedInOrder) {
    std::string plugin, helper;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Bin("deps_plugins/" DEPS_HOST_PLUGIN_FILE)), &plugin));
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Bin("deps_plugins/" DEPS_HELPER_FILE)), &helper));
    ASSERT_TRUE(appcore::host::IsFile(FromUtf8(Bin(HOST_HELPER_FILE))));
    const std::string copy = Write("sub/" DEPS_HOST_PLUGIN_FILE, plugin);
    test::CurrentFolder elsewhere(FromUtf8(Dir()));
    ASSERT_TRUE(elsewhere.Changed());

    const Outcome inspect = Json({"inspect", copy});
    EXPECT_EQ(inspect.code, 2) << inspect.err;
    EXPECT_NE(inspect.err.find("it imports " DEPS_HELPER_FILE ", which is not found: looked for beside this program,"
                               " in the system folders, the current folder and on PATH, then beside it, beside"
                               " this program and in System32 (error 126)"),
              std::string::npos)
        << inspect.err;
    const Outcome check = Json({"check", Write("deps.catalogue", "deps_plugin = sub/" DEPS_HOST_PLUGIN_FILE "\n")});
    EXPECT_EQ(check.code, 1) << check.err;
    ASSERT_EQ(check.All("entry").size(), 1u) << check.out;
    EXPECT_EQ(check.All("entry")[0].value("missing_import", ""), DEPS_HELPER_FILE) << check.out;

    Write("sub/" DEPS_HELPER_FILE, helper);
    const Outcome fixed = Json({"inspect", copy});
    EXPECT_EQ(fixed.code, 0) << fixed.err;
    EXPECT_EQ(fixed.All("registered").at(0)["names"], json({"deps_plugin"})) << fixed.out;
}
#endif

#if !defined(_WIN32)
// Beside its library, but built without a run path of $ORIGIN: the loader
// does not look beside it, and appcore says what the build must add.
TEST_F(HostTest, APlugInWithoutARunPathIsToldTheRemedy) {
    const std::string plugin = Bin("deps_plugins/deps_plugin_norpath" PLUGIN_SUFFIX);
    const Outcome inspect = Json({"inspect", plugin});
    EXPECT_EQ(inspect.code, 2) << inspect.err;
    EXPECT_NE(inspect.err.find("it needs " DEPS_HELPER_FILE ", which is not found"), std::string::npos) << inspect.err;
    EXPECT_NE(inspect.err.find(DEPS_HELPER_FILE " lies beside it"), std::string::npos) << inspect.err;
    EXPECT_NE(inspect.err.find("-Wl,-rpath,'$ORIGIN'"), std::string::npos) << inspect.err;
}
#endif

#if defined(OTHER_ARCH_PLUGIN)
// A plug-in built for the other Windows architecture cannot be loaded here;
// every command that meets it says why.
TEST_F(HostTest, APlugInOfTheOtherArchitectureIsNamedAsSuch) {
    const std::string foreign = Bin(OTHER_ARCH_PLUGIN);
    if (!appcore::host::IsFile(FromUtf8(foreign))) GTEST_SKIP() << "built without a compiler for Windows " OTHER_ARCH;
    const std::string self = sizeof(void*) == 8 ? "x64" : "x86";
    const std::string said = OTHER_ARCH " plug-in; this appcore.exe is " + self;

    const Outcome inspect = Json({"inspect", foreign});
    EXPECT_EQ(inspect.code, 2);
    EXPECT_NE(inspect.err.find("cannot inspect \"" + foreign + "\": " + said), std::string::npos) << inspect.err;
    EXPECT_TRUE(inspect.All("start").empty()) << "nothing was started";

    const std::string catalogue = Write("foreign.catalogue", "sample_greeter = " + foreign + "\n");
    const Outcome check = Json({"check", catalogue});
    EXPECT_EQ(check.code, 1);
    // Each finding once, on standard output.
    EXPECT_NE(check.out.find(said), std::string::npos) << check.out;

    const Outcome run = Json({"run", catalogue, "--pump", "0"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("query \"sample_greeter\" failed: its plug-in"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(line 1) did not start: " + said), std::string::npos) << run.err;

    const Outcome core = Json({"--core", foreign, "run", kSamples});
    EXPECT_EQ(core.code, 2);
    EXPECT_NE(core.err.find(OTHER_ARCH " library; this appcore.exe is " + self), std::string::npos) << core.err;
}
#endif

// A FIFO, a device or a directory given where a file belongs: refused for
// what it is, never waited on and never called missing; as the catalogue,
// the plug-in or the core it is unreadable input (2), as a catalogue's entry
// a problem the check finds (1).
TEST_F(HostTest, WhatIsNoRegularFileIsRefusedForWhatItIs) {
    for (const NonFile& nf : NonFiles()) {
        SCOPED_TRACE(nf.path);
        const std::string shown = "\"" + nf.path + "\": " + nf.what;
        const std::string catalogue = Write("entry.catalogue", "thing = " + nf.path + "\n");
        struct Case {
            std::vector<std::string> args;
            int code;
            std::string message;
        };
        const std::vector<Case> cases = {
            {{"run", nf.path}, 2, "cannot read the catalogue " + shown},
            {{"check", nf.path}, 2, "cannot read the catalogue " + shown},
            {{"inspect", Plugin("sample_greeter"), "--catalogue", nf.path}, 2, "cannot read the catalogue " + shown},
            {{"inspect", nf.path}, 2, "cannot inspect " + shown},
            {{"--core", nf.path, "run", kSamples}, 2, "cannot load the core module " + shown},
            {{"check", catalogue}, 1, nf.what},
            {{"run", catalogue, "--pump", "0"}, 1, "query \"thing\" failed: its plug-in"},
        };
        for (const Case& c : cases) {
            std::string args;
            for (const std::string& a : c.args) args += " " + a;
            const Outcome o = Json(c.args);
            EXPECT_EQ(o.code, c.code) << "appcore" << args << "\n" << o.err;
            // check writes its findings on standard output, the rest of
            // appcore its messages on standard error.
            const std::string& said = c.args[0] == "check" && c.code == 1 ? o.out : o.err;
            EXPECT_NE(said.find(c.message), std::string::npos) << "appcore" << args << "\n" << said;
            EXPECT_NE(said.find(nf.what), std::string::npos) << "appcore" << args << "\n" << said;
            EXPECT_EQ(said.find("no such file"), std::string::npos) << "appcore" << args << "\n" << said;
        }
    }
}

// A plug-in file cut short, as by a copy that was interrupted: not a
// loadable library, with the reason, and nothing of it runs.
TEST_F(HostTest, APlugInCutShortIsNotALoadableLibrary) {
    std::string whole;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Plugin("sample_greeter")), &whole));
    // Past the headers, into the code: what follows is missing.
    const size_t length = 4096 + 256;
    ASSERT_GT(whole.size(), 2 * length);
    const std::string cut = Write("sub/cut" PLUGIN_SUFFIX, whole.substr(0, length));
    const std::string catalogue = Write("cut.catalogue", "sample_greeter = sub/cut" PLUGIN_SUFFIX "\n");

    const Outcome inspect = Json({"inspect", cut});
    EXPECT_EQ(inspect.code, 2) << inspect.err;
    EXPECT_NE(inspect.err.find("cannot inspect \"" + cut + "\": not a loadable library: "), std::string::npos)
        << inspect.err;
    EXPECT_NE(inspect.err.find("cut short"), std::string::npos) << inspect.err;
    EXPECT_TRUE(inspect.All("start").empty()) << inspect.out;

    const Outcome check = Json({"check", catalogue});
    EXPECT_EQ(check.code, 1) << check.err;
    const std::vector<json> entries = check.All("entry");
    ASSERT_EQ(entries.size(), 1u) << check.out;
    EXPECT_EQ(entries[0]["ok"], false);
    const std::string problem = entries[0].value("problem", "");
    EXPECT_NE(problem.find("not a loadable library: "), std::string::npos) << problem;
    EXPECT_NE(problem.find("cut short"), std::string::npos) << problem;

    const Outcome run = Json({"run", catalogue, "--pump", "0"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("query \"sample_greeter\" failed: its plug-in"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not a loadable library"), std::string::npos) << run.err;
    EXPECT_LT(run.Find(Log("sample_greeter", "")), 0) << "nothing of the plug-in ran\n" << run.out;
    EXPECT_GE(run.Find(What("unloaded")), 0) << run.out;
}

// A damaged plug-in file: not a loadable library, with what is wrong, from
// inspect and check alike, and nothing of it runs.
TEST_F(HostTest, ADamagedPlugInIsNotALoadableLibraryWithWhatIsWrong) {
    std::string whole;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Plugin("sample_greeter")), &whole));
    const auto put32 = [](std::string& file, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) file[at + i] = char(value >> (8 * i) & 0xFF);
    };
    const auto get32 = [](const std::string& file, size_t at) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t(uint8_t(file[at + i])) << (8 * i);
        return value;
    };
    struct Case {
        const char* title;
        std::function<void(std::string&)> damage;
        std::string says;
    };
#if defined(_WIN32)
    // The import directory: its RVA in the optional header's data directories.
    const size_t pe = get32(whole, 0x3C);
    const size_t imports = pe + 24 + (sizeof(void*) == 8 ? 112 : 96) + 8;
    const std::vector<Case> cases = {
        {"no PE header", [&](std::string& f) { put32(f, pe, 0x01004550u); },
         "not a library at all: the file has no Windows module header"},
        {"the import table far beyond", [&](std::string& f) { put32(f, imports, 0x7FFFFFF0u); },
         "a damaged DLL: its import table lies outside the file"},
    };
#else
    // The ELF64 program headers: e_phoff at 32, e_phnum at 56, 56 bytes each.
    const size_t phoff = get32(whole, 32), phnum = uint8_t(whole[56]);
    size_t dynamic = 0;
    for (size_t i = 0; i < phnum; ++i)
        if (get32(whole, phoff + i * 56) == 2 /* PT_DYNAMIC */) dynamic = phoff + i * 56;
    ASSERT_NE(dynamic, 0u);
    const std::vector<Case> cases = {
        {"zeros after the program headers", [&](std::string& f) { f.replace(phoff + phnum * 56, 0x300, 0x300, '\0'); },
         "a damaged ELF file: "},
        {"the dynamic section moved far beyond", [&](std::string& f) { put32(f, dynamic + 16, 0x70000000u); },
         "a damaged ELF file: its dynamic section lies outside its loaded segments"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string file = whole;
        c.damage(file);
        const std::string damaged = Write("sub/damaged" PLUGIN_SUFFIX, file);
        const std::string catalogue = Write("damaged.catalogue", "sample_greeter = sub/damaged" PLUGIN_SUFFIX "\n");

        const Outcome inspect = Json({"inspect", damaged});
        EXPECT_EQ(inspect.code, 2) << inspect.err;
        EXPECT_NE(inspect.err.find("cannot inspect \"" + damaged + "\": not a loadable library: " + c.says),
                  std::string::npos)
            << inspect.err;
        EXPECT_TRUE(inspect.All("start").empty()) << inspect.out;

        const Outcome check = Json({"check", catalogue});
        EXPECT_EQ(check.code, 1) << check.err;
        const std::vector<json> entries = check.All("entry");
        ASSERT_EQ(entries.size(), 1u) << check.out;
        EXPECT_EQ(entries[0]["ok"], false);
        EXPECT_NE(entries[0].value("problem", "").find("not a loadable library: " + c.says), std::string::npos)
            << entries[0].dump();
    }
}

TEST_F(HostTest, HelpAndVersionGoToStandardOutput) {
    const Outcome o = Appcore({"--help"});
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("Usage: appcore"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Exit codes: 0 success"), std::string::npos) << o.out;
    for (const char* command : {"run", "inspect", "check", "graph"})
        EXPECT_NE(o.out.find(command), std::string::npos) << command << "\n" << o.out;
    EXPECT_EQ(o.out.find("probe"), std::string::npos) << "the child's own command stays hidden\n" << o.out;
    EXPECT_EQ(o.err, "");

    const Outcome version = Appcore({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("appcore ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("schema 1"), std::string::npos) << version.out;
}

// Each command's help names its own options, and only those.
TEST_F(HostTest, EachCommandHasItsOwnHelp) {
    struct Case {
        std::string command;
        std::vector<std::string> has, hasNot;
    };
    const std::vector<Case> cases = {
        {"run", {"Usage: appcore run", "CATALOGUE", "--query", "--post", "--pump", "--isolate", "--timeout", "--trace"},
         {"--catalogue", "--format"}},
        {"inspect", {"Usage: appcore inspect", "PLUGIN", "--catalogue", "--pump", "--timeout"}, {"--query", "--isolate"}},
        {"check", {"Usage: appcore check", "CATALOGUE", "--timeout"}, {"--pump", "--query"}},
        {"graph", {"Usage: appcore graph", "CATALOGUE", "--format", "mermaid"}, {"--pump", "--query"}},
    };
    for (const Case& c : cases) {
        const Outcome o = Appcore({c.command, "--help"});
        EXPECT_EQ(o.code, 0) << c.command;
        for (const std::string& s : c.has) EXPECT_NE(o.out.find(s), std::string::npos) << c.command << ": " << s << "\n" << o.out;
        for (const std::string& s : c.hasNot) EXPECT_EQ(o.out.find(s), std::string::npos) << c.command << ": " << s << "\n" << o.out;
    }
}

// --opt=value means --opt value, and appcore's own options may follow the command.
TEST_F(HostTest, OptionsTakeTheirValueAfterAnEqualsSign) {
    const Outcome o = Appcore({"run", kSamples, "--query=sample_greeter", "--post=100,1,2", "--pump=200", "--json"}, true);
    ASSERT_EQ(o.code, 0) << o.err;
    const std::vector<json> queries = o.All("query-result");
    ASSERT_EQ(queries.size(), 1u) << o.out;
    EXPECT_EQ(queries[0]["name"], "sample_greeter");
    EXPECT_EQ(o.All("pump").at(0)["for_ms"], 200);
    EXPECT_EQ(o.All("post").at(0)["p2"], 2);
}

// A value or an operand that starts with '-' stays one, in the child of an
// isolated run as well as in a run of its own.
TEST_F(HostTest, ADashAtTheStartOfAValueOrAnOperandReachesTheChild) {
    // An empty catalogue under a relative name, in the folder appcore runs in.
    const WString catalogue = FromUtf8("-dash-" + std::to_string(appcore::host::CurrentProcessId()) + ".catalogue");
    ASSERT_TRUE(appcore::host::WriteFile(catalogue, ""));
    struct Remove {
        const WString& file;
        ~Remove() { appcore::host::RemoveFile(file); }
    } remove{catalogue};
    for (const bool isolate : {false, true}) {
        SCOPED_TRACE(isolate ? "isolated" : "in process");
        std::vector<std::string> args{"run", "--query=-no-such-name", "--json"};
        if (isolate) args.push_back("--isolate");
        args.push_back("--");
        args.push_back(ToUtf8(catalogue));
        const Outcome o = Appcore(args, true);
        EXPECT_EQ(o.code, 1) << o.err;
        const std::vector<json> queries = o.All("query-result");
        ASSERT_EQ(queries.size(), 1u) << o.out << o.err;
        EXPECT_EQ(queries[0]["name"], "-no-such-name");
    }
}

// The child of an isolated run is given every option of the run, in either
// form, and appcore's own, which may come after the command.
TEST_F(HostTest, AnIsolatedRunGivesItsChildEveryOption) {
    // The core in a spelling of its own, which the child's record repeats.
#if defined(_WIN32)
    const std::string core = Bin(".\\") + ToUtf8(platform::LibraryFileName(FromUtf8("AppCore")));
#else
    const std::string core = Bin("./") + ToUtf8(platform::LibraryFileName(FromUtf8("AppCore")));
#endif
    for (const bool equals : {false, true}) {
        SCOPED_TRACE(equals ? "--option=value" : "--option value");
        const std::string trace = Write(equals ? "equals.trace.json" : "apart.trace.json", "");
        const std::vector<std::string> args =
            equals ? std::vector<std::string>{"run", kSamples, "--isolate", "--query=sample_greeter", "--post=100,1,2",
                                              "--pump=200", "--trace=" + trace, "--core=" + core, "--json"}
                   : std::vector<std::string>{"run", kSamples, "--isolate", "--query", "sample_greeter", "--post",
                                              "100,1,2", "--pump", "200", "--trace", trace, "--core", core, "--json"};
        const Outcome o = Appcore(args, true);
        ASSERT_EQ(o.code, 0) << o.err;
        ASSERT_FALSE(o.All("core-loaded").empty()) << o.out;
        EXPECT_EQ(o.All("core-loaded")[0]["path"], core);
        const std::vector<json> queries = o.All("query-result");
        ASSERT_EQ(queries.size(), 1u) << o.out;
        EXPECT_EQ(queries[0]["name"], "sample_greeter");
        ASSERT_FALSE(o.All("pump").empty()) << o.out;
        EXPECT_EQ(o.All("pump")[0]["for_ms"], 200);
        ASSERT_FALSE(o.All("post").empty()) << o.out;
        EXPECT_EQ(o.All("post")[0]["id"], 100);
        EXPECT_EQ(o.All("post")[0]["p2"], 2);
        std::string text;
        ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(trace), &text));
        const json written = json::parse(text, nullptr, false);
        ASSERT_TRUE(written.is_object() && written.contains("traceEvents")) << text.substr(0, 500);
        EXPECT_FALSE(written["traceEvents"].empty());
    }
}

}  // namespace

namespace {

// The options a command's help lists, --help aside.
std::vector<std::string> OptionsInHelp(const std::string& help) {
    std::vector<std::string> found;
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        if (at > 0 && help[at - 1] != ' ' && help[at - 1] != ',') continue;
        size_t end = at + 2;
        while (end < help.size() && (isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
        const std::string option = help.substr(at, end - at);
        if (option != "--help" && std::find(found.begin(), found.end(), option) == found.end()) found.push_back(option);
    }
    return found;
}

}  // namespace

// The completion script installed with the tool knows every command and
// every option each command's help lists: it cannot drift from the parser.
TEST_F(HostTest, CompletionKnowsEveryCommandAndOption) {
    std::string script;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Bin("appcore-completion.bash")), &script));
    for (const std::string command : {"run", "inspect", "check", "graph"}) {
        const Outcome help = Appcore({command, "--help"});
        ASSERT_EQ(help.code, 0);
        const std::vector<std::string> options = OptionsInHelp(help.out);
        EXPECT_FALSE(options.empty()) << help.out;
        // The script's line for the command: `run) options="..."`.
        const size_t line = script.find("        " + command + ") options=\"");
        ASSERT_NE(line, std::string::npos) << command;
        std::string listed = script.substr(line, script.find('\n', line) - line) + " --json --core ";
        std::replace(listed.begin(), listed.end(), '"', ' ');
        for (const std::string& option : options)
            EXPECT_NE(listed.find(option + " "), std::string::npos) << command << " " << option << "\n" << listed;
    }
}

#if !defined(_WIN32)
// What bash offers, as a user pressing Tab sees it.
TEST_F(HostTest, CompletionCompletesInBash) {
    struct Case {
        std::vector<std::string> words;  // the last is the one being completed
        std::vector<std::string> offered, notOffered;
    };
    const std::vector<Case> cases = {
        {{"appcore", ""}, {"run", "inspect", "check", "graph", "--json", "--version"}, {"probe", "--child"}},
        {{"appcore", "--json", "in"}, {"inspect"}, {"run"}},
        {{"appcore", "--core", "x", "ch"}, {"check"}, {}},
        {{"appcore", "run", "x", "--"}, {"--query", "--post", "--pump", "--isolate", "--timeout", "--trace", "--json"},
         {"--catalogue", "--format"}},
        {{"appcore", "inspect", "p", "--"}, {"--catalogue", "--pump", "--timeout"}, {"--query", "--isolate"}},
        {{"appcore", "graph", "x", "--format", ""}, {"dot", "mermaid"}, {"--timeout"}},
        {{"appcore", "check", Dir() + "su"}, {Dir() + "sub"}, {}},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words) words += " '" + w + "'";
        const std::string program = "source '" + Bin("appcore-completion.bash") + "'; COMP_WORDS=(" + words +
                                    "); COMP_CWORD=" + std::to_string(c.words.size() - 1) +
                                    "; _appcore; printf '%s\\n' \"${COMPREPLY[@]}\"";
        appcore::host::ProcessOutput result;
        ASSERT_TRUE(appcore::host::RunProcess(FromUtf8("/bin/bash"), {"-c", program}, &result, nullptr, kHangMs));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string offered = "\n" + result.out;
        for (const std::string& w : c.offered)
            EXPECT_NE(offered.find("\n" + w + "\n"), std::string::npos) << words << ": " << w << "\n" << result.out;
        for (const std::string& w : c.notOffered)
            EXPECT_EQ(offered.find("\n" + w + "\n"), std::string::npos) << words << ": " << w << "\n" << result.out;
    }
}
#endif

// The trace of a run: JSON that the trace viewers open, a named lane per
// thread, slices with durations, an instant for every event the timeline
// shows, and for every post a flow from the post through its delivery to its
// completion, each step inside a slice on its thread.
TEST_F(HostTest, RunWritesATraceWithAFlowForEveryPost) {
    const std::string file = Write("run.trace.json", "");
    const Outcome o = Json({"run", kSamples, "--query", "sample_chain", "--query", "sample_ticker", "--post", "100,1,2",
                            "--post", "101,3", "--pump", "1500", "--trace", file});
    ASSERT_EQ(o.code, 0) << o.err;
    std::string text;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(file), &text));
    const json trace = json::parse(text, nullptr, false);
    ASSERT_TRUE(trace.is_object() && trace.contains("traceEvents")) << text.substr(0, 500);
    const json& events = trace["traceEvents"];
    ASSERT_TRUE(events.is_array());

    std::map<int, std::string> lanes;  // tid: thread name
    std::vector<json> slices, instants;
    std::map<int, std::map<std::string, json>> flows;  // id: phase: event
    for (const json& e : events) {
        ASSERT_TRUE(e.contains("ph") && e.contains("pid") && e.contains("tid") && e.contains("name")) << e;
        const std::string ph = e["ph"];
        if (ph == "M") {
            if (e["name"] == "thread_name") lanes[e["tid"].get<int>()] = e["args"]["name"];
            continue;
        }
        ASSERT_TRUE(e["ts"].is_number()) << e;
        if (ph == "X") {
            ASSERT_TRUE(e["dur"].is_number()) << e;
            EXPECT_GE(e["dur"].get<double>(), 0.0) << e;
            slices.push_back(e);
        } else if (ph == "i") {
            instants.push_back(e);
        } else if (ph == "s" || ph == "t" || ph == "f") {
            EXPECT_TRUE(flows[e["id"].get<int>()].emplace(ph, e).second) << "twice: " << e;
        } else {
            ADD_FAILURE() << "unexpected phase: " << e;
        }
    }
    // Every lane in use has its name; the ticker's worker has its own.
    std::set<int> used;
    for (const json& e : events)
        if (e["ph"] != "M") used.insert(e["tid"].get<int>());
    for (int tid : used) EXPECT_EQ(lanes.count(tid), 1u) << "lane " << tid << " has no name";
    EXPECT_GE(used.size(), 2u) << "the worker thread's lines belong on a lane of their own";

    auto sliceNamed = [&](const std::string& name) {
        for (const json& s : slices)
            if (s["name"] == name) return true;
        return false;
    };
    for (const char* name : {"query sample_chain", "query sample_ticker", "message loop",
                             "Instance_DestroyIAppCore: plug-ins shut down", "core load", "core unload"})
        EXPECT_TRUE(sliceNamed(name)) << name;

    // An instant for each event of the timeline, with its id and parameters.
    const std::vector<json> timeline = o.All("event");
    std::vector<json> eventInstants;
    for (const json& i : instants)
        if (i["cat"] == "event") eventInstants.push_back(i);
    ASSERT_EQ(eventInstants.size(), timeline.size());
    for (size_t i = 0; i < timeline.size(); ++i) {
        EXPECT_EQ(eventInstants[i]["args"]["id"], timeline[i]["id"]) << eventInstants[i];
        EXPECT_EQ(eventInstants[i]["args"]["p1"], timeline[i]["p1"]) << eventInstants[i];
        EXPECT_EQ(eventInstants[i]["args"]["p2"], timeline[i]["p2"]) << eventInstants[i];
    }

    // Each post of the run, by its number, has the whole flow, in order,
    // every step within a slice of its own thread.
    const std::vector<json> posts = o.All("post");
    ASSERT_EQ(posts.size(), 2u);
    ASSERT_EQ(flows.size(), posts.size());
    auto within = [&](const json& step) {
        for (const json& s : slices) {
            const double ts = s["ts"], dur = s["dur"], at = step["ts"];
            if (s["tid"] == step["tid"] && ts <= at && at <= ts + dur) return true;
        }
        return false;
    };
    for (const json& post : posts) {
        const int id = post["post"];
        SCOPED_TRACE("post " + std::to_string(id));
        ASSERT_EQ(flows.count(id), 1u);
        const std::map<std::string, json>& flow = flows[id];
        ASSERT_EQ(flow.size(), 3u) << "post, delivery and completion";
        EXPECT_LE(flow.at("s")["ts"].get<double>(), flow.at("t")["ts"].get<double>());
        EXPECT_LE(flow.at("t")["ts"].get<double>(), flow.at("f")["ts"].get<double>());
        for (const auto& step : flow) EXPECT_TRUE(within(step.second)) << step.second;
    }
}

// The graph of the on-demand loads: who asked for what, and how it went.
TEST_F(HostTest, GraphShowsWhichStartAskedForWhich) {
    Write("sub/notalib.txt", "plain text\n");
    struct Case {
        std::string catalogue;
        // from -> name: result, every edge of the graph
        std::set<std::string> edges;
        std::map<std::string, std::string> states;
    };
    const std::vector<Case> cases = {
        {kSamples,
         {"appcore -> sample_greeter: found", "appcore -> sample_chain: found", "appcore -> sample_ticker: found",
          "sample_chain -> sample_greeter: found", "sample_ticker -> core_eventmagr: found"},
         {{"sample_greeter", "started"}, {"sample_chain", "started"}, {"sample_ticker", "started"}}},
        // sample_chain's dependency does not load, so it does not start either.
        {Write("refused.catalogue", "sample_chain = " + Plugin("sample_chain") + "\nsample_greeter = sub/notalib.txt\n"),
         {"appcore -> sample_chain: refused", "sample_chain -> sample_greeter: refused", "appcore -> sample_greeter: refused"},
         {{"sample_chain", "failed"}, {"sample_greeter", "failed"}}},
        {Write("cycle.catalogue", "cycle_a = " + Plugin("cycle_a") + "\ncycle_b = " + Plugin("cycle_b") + "\n"),
         {"appcore -> cycle_a: found", "cycle_a -> cycle_b: found", "cycle_b -> cycle_a: cycle", "appcore -> cycle_b: found"},
         {{"cycle_a", "started"}, {"cycle_b", "started"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalogue);
        const Outcome o = Json({"graph", c.catalogue});
        ASSERT_EQ(o.code, 0) << o.err;
        const std::vector<json> graphs = o.All("graph");
        ASSERT_EQ(graphs.size(), 1u) << o.out;
        EXPECT_EQ(o.lines.size(), 2u) << "the graph after the first record, not the child's timeline\n" << o.out;
        std::set<std::string> edges;
        for (const json& e : graphs[0]["edges"])
            edges.insert(e["from"].get<std::string>() + " -> " + e["name"].get<std::string>() + ": " + e["result"].get<std::string>());
        EXPECT_EQ(edges, c.edges);
        for (const json& n : graphs[0]["nodes"]) EXPECT_EQ(c.states.at(n["name"]), n["state"]) << n;

        // The same graph as DOT and as Mermaid, refusals and cycles marked.
        const Outcome dot = Appcore({"graph", c.catalogue});
        ASSERT_EQ(dot.code, 0) << dot.err;
        EXPECT_EQ(dot.out.rfind("digraph plugins {", 0), 0u) << dot.out;
        const Outcome mermaid = Appcore({"graph", c.catalogue, "--format=mermaid"});
        ASSERT_EQ(mermaid.code, 0) << mermaid.err;
        EXPECT_EQ(mermaid.out.rfind("graph LR", 0), 0u) << mermaid.out;
        size_t arrows = 0, dotArrows = 0;
        for (size_t at = mermaid.out.find("|\""); at != std::string::npos; at = mermaid.out.find("|\"", at + 2)) ++arrows;
        for (size_t at = dot.out.find(" -> "); at != std::string::npos; at = dot.out.find(" -> ", at + 4)) ++dotArrows;
        EXPECT_EQ(arrows, c.edges.size()) << mermaid.out;
        EXPECT_EQ(dotArrows, c.edges.size()) << dot.out;
        for (const std::string& e : c.edges) {
            for (const char* mark : {"refused", "cycle"}) {
                if (e.find(mark) == std::string::npos) continue;
                const std::string label = std::string(" (") + mark + ")\"";
                EXPECT_NE(dot.out.find(label), std::string::npos) << dot.out;
                EXPECT_NE(mermaid.out.find(label), std::string::npos) << mermaid.out;
            }
        }
    }
}

namespace {

// What the schema says of the value, for the parts of JSON Schema that
// docs/appcore-records.schema.json uses: type, const, enum, properties,
// required, additionalProperties, items, allOf, if/then, minimum. Each
// fault is added to *faults with its place.
void Validate(const json& schema, const json& value, const std::string& where, std::vector<std::string>* faults) {
    auto fault = [&](const std::string& what) { faults->push_back(where + ": " + what + " in " + value.dump()); };
    if (schema.contains("type")) {
        const json types = schema["type"].is_array() ? schema["type"] : json::array({schema["type"]});
        bool ok = false;
        for (const json& t : types) {
            const std::string type = t;
            ok = ok || (type == "object" && value.is_object()) || (type == "array" && value.is_array()) ||
                 (type == "string" && value.is_string()) || (type == "boolean" && value.is_boolean()) ||
                 (type == "null" && value.is_null()) || (type == "integer" && value.is_number_integer()) ||
                 (type == "number" && value.is_number());
        }
        if (!ok) return fault("not of type " + schema["type"].dump());
    }
    if (schema.contains("const") && value != schema["const"]) fault("not " + schema["const"].dump());
    if (schema.contains("enum") && std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
        fault("none of " + schema["enum"].dump());
    if (schema.contains("minimum") && value.is_number() && value.get<double>() < schema["minimum"].get<double>())
        fault("below the minimum");
    if (value.is_object()) {
        for (const json& r : schema.value("required", json::array()))
            if (!value.contains(r.get<std::string>())) fault("no member " + r.dump());
        const json properties = schema.value("properties", json::object());
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (properties.contains(it.key()))
                Validate(properties[it.key()], it.value(), where + "." + it.key(), faults);
            else if (schema.contains("additionalProperties") && schema["additionalProperties"] == false)
                fault("a member not in the schema: " + it.key());
        }
    }
    if (value.is_array() && schema.contains("items"))
        for (size_t i = 0; i < value.size(); ++i)
            Validate(schema["items"], value[i], where + "[" + std::to_string(i) + "]", faults);
    for (const json& part : schema.value("allOf", json::array())) {
        if (part.contains("if")) {
            std::vector<std::string> notMatched;
            Validate(part["if"], value, where, &notMatched);
            if (notMatched.empty() && part.contains("then")) Validate(part["then"], value, where, faults);
        } else {
            Validate(part, value, where, faults);
        }
    }
}

}  // namespace

// For the watch tests, which check their own records.
void ValidateAgainstSchema(const json& schema, const json& record, const std::string& where,
                           std::vector<std::string>* faults) {
    Validate(schema, record, where, faults);
}

// Every record of real output follows the schema in docs/, and every kind
// the schema documents turns up in the outputs here; each output begins
// with the schema's version.
TEST_F(HostTest, RecordsFollowTheSchema) {
    std::string text;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Bin("appcore-records.schema.json")), &text));
    const json schema = json::parse(text, nullptr, false);
    ASSERT_TRUE(schema.is_object());
    std::set<std::string> kinds;
    for (const json& k : schema["allOf"][0]["properties"]["what"]["enum"]) kinds.insert(k);

    Write("sub/notalib.txt", "plain text\n");
    const std::string bad = Write("bad.catalogue", "no equals sign\nmissing = sub/absent" PLUGIN_SUFFIX "\ngood = " +
                                                       Plugin("sample_greeter") + "\n");
    const std::string faulty = Write("faulty.catalogue", "faulty = " + Plugin("crash_startup_plugin") + "\n");
    // A plug-in without the library it imports: its entry names that library.
    std::string depsPlugin;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Bin("deps_plugins/" DEPS_PLUGIN_FILE)), &depsPlugin));
    Write("sub/" DEPS_PLUGIN_FILE, depsPlugin);
    const std::string deps = Write("deps.catalogue", "deps_plugin = sub/" DEPS_PLUGIN_FILE "\n");
    const std::vector<std::vector<std::string>> runs = {
        {"run", kSamples, "--post", "100,1,2", "--pump", "1500"},
        {"run", kSamples, "--query", "nobody", "--pump", "0"},
        {"run", faulty, "--isolate", "--pump", "0"},
        {"inspect", Plugin("sample_ticker"), "--pump", "500"},
        {"inspect", Plugin("leaky_plugin")},
        {"inspect", Plugin("crash_startup_plugin")},
        {"inspect", CoreModule()},  // no Dll_Startup: still a summary
        {"check", bad},
        {"check", deps},
        {"graph", kSamples},
        {"watch", kSamples, "--for", "300"},
    };
    // What only a change of a watched file brings: WatchTest checks those.
    for (const char* k : {"changed", "trial", "reloaded", "kept", "catalogue-removed"}) kinds.erase(k);
    std::set<std::string> seen;
    for (const std::vector<std::string>& args : runs) {
        std::string shown;
        for (const std::string& a : args) shown += " " + a;
        SCOPED_TRACE("appcore --json" + shown);
        const Outcome o = Json(args);
        ASSERT_FALSE(o.lines.empty()) << o.err;
        EXPECT_EQ(o.lines.front().value("what", ""), "appcore") << o.lines.front();
        EXPECT_EQ(o.lines.front().value("command", ""), args[0]);
        if (args[0] != "graph") {
            EXPECT_EQ(o.lines.back().value("what", ""), "summary") << o.lines.back();
        }
        for (size_t i = 0; i < o.lines.size(); ++i) {
            std::vector<std::string> faults;
            Validate(schema, o.lines[i], "line " + std::to_string(i + 1), &faults);
            for (const std::string& f : faults) ADD_FAILURE() << f;
            seen.insert(o.lines[i].value("what", ""));
        }
    }
    EXPECT_EQ(seen, kinds) << "a kind the schema documents never turned up, or the other way round";
}
