// The appcore host end to end: the real program, the real core and real
// plug-ins, judged by the JSON lines it writes and by its exit code.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace {

using nlohmann::json;
using platform::FromUtf8;
using platform::ToUtf8;
using platform::WString;

// No separator is added between the two parts, so the executable's directory has to end in one
// already. The result is UTF-8, the form in which Appcore takes its arguments.
std::string Bin(const std::string& file) { return ToUtf8(platform::ExecutableDirectory()) + file; }
std::string Plugin(const std::string& base) { return Bin(base + PLUGIN_SUFFIX); }
// The core's file name comes from LibraryFileName, not from PLUGIN_SUFFIX as the plug-ins' names
// do, so the two naming rules can differ on a platform.
std::string CoreModule() { return ToUtf8(platform::ExecutableDirectory() + platform::LibraryFileName(FromUtf8("AppCore"))); }
// Initialised once, before main starts the tests, and const from then on. It has to stay below
// Bin, which it calls.
const std::string kSamples = Bin("samples.catalogue");

// Time enough for any run under Wine on a loaded machine; a run that takes
// longer hangs, and is killed so that the test can say so.
const uint32_t kHangMs = 60000;

// What one run of appcore left behind. Only Json fills lines; after a plain-text run it stays
// empty, so Find gives -1 and All gives an empty vector, and such tests must search out instead.
struct Outcome {
    int code = -1;
    bool timedOut = false;
    std::string out, err;
    std::vector<json> lines;  // stdout, one object a line

    // Index of the first line at or after from that matches; -1 for none.
    int Find(const std::function<bool(const json&)>& match, int from = 0) const {
        // A start at or past the end skips the loop and gives -1, so a caller may pass one past
        // its last match without checking whether more lines follow.
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
            if (match(lines[i])) return static_cast<int>(i);
        return -1;
    }
    std::vector<json> All(const std::string& what) const {
        std::vector<json> found;
        // An object without "what" counts as having an empty one and is passed over. A line that
        // is valid JSON but no object makes value() throw, which fails the running test.
        for (const json& j : lines)
            if (j.value("what", "") == what) found.push_back(j);
        // The matches are copies, in the order they were printed. Callers take the first with
        // at(0), which throws when there is none, so an absent line fails the test instead of
        // reading past the vector.
        return found;
    }
};

// With json, every line of standard output must be a JSON object.
Outcome Appcore(const std::vector<std::string>& args, bool json = false) {
    Outcome o;
    platform::ProcessOutput result;
    std::string error;
    const bool started =
        platform::RunProcess(platform::ExecutableDirectory() + FromUtf8(APPCORE_EXE), args, &result, &error, kHangMs);
    // A fatal assertion needs a function that returns void, so a failed start is only recorded
    // here and the caller still receives an Outcome.
    EXPECT_TRUE(started) << error;
    o.code = result.exitCode;
    o.timedOut = result.timedOut;
    EXPECT_FALSE(o.timedOut) << "appcore hung and was killed after " << kHangMs << " ms";
    o.out = result.out;
    o.err = result.err;
    size_t pos = 0;
    // Without json the loop never runs and the text stays in out alone.
    while (json && pos < o.out.size()) {
        size_t end = o.out.find('\n', pos);
        // A last line without a newline still counts. For "a\nb" the first pass takes "a" and sets
        // pos to 2; the second finds no newline, takes end as 3, reads "b" and sets pos to 4,
        // which ends the loop.
        if (end == std::string::npos) end = o.out.size();
        std::string line = o.out.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows text mode
        if (line.empty()) continue;
        // The type is spelled out because the parameter json hides the alias of the same name. The
        // last argument turns exceptions off: bad text comes back as a discarded value, which the
        // next check reports together with the line.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not a JSON line: " << line;
        // A line that did not parse gets no place in lines, so an index there counts parsed
        // objects and not lines of output.
        if (!j.is_discarded()) o.lines.push_back(j);
    }
    return o;
}

// The option goes in front of the command: {"run", file} is sent as --json run file, and an empty
// list as --json alone. The vector is taken by value, so the caller's list stays as it was.
Outcome Json(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    return Appcore(args, true);
}

// The text is captured by value, because the returned function outlives the argument it was made
// from.
std::function<bool(const json&)> What(const std::string& what) {
    return [what](const json& j) { return j.value("what", "") == what; };
}
// With an empty name the id alone decides, as for Event(1001); with a name both must match. An
// event line that carries no id is treated as id 0.
std::function<bool(const json&)> Event(uint32_t id, const std::string& name = std::string()) {
    return [=](const json& j) {
        return j.value("what", "") == "event" && j.value("id", 0u) == id && (name.empty() || j.value("name", "") == name);
    };
}
// The sender must match exactly, the text only in part, so "posted tick 1" would match "posted
// tick 10" as well. An empty text matches whatever that sender logged.
std::function<bool(const json&)> Log(const std::string& from, const std::string& text) {
    return [=](const json& j) {
        return j.value("what", "") == "log" && j.value("from", "") == from &&
               j.value("text", "").find(text) != std::string::npos;
    };
}
// Both fields must be equal in full. Needed where one kind of line appears for several names, such
// as the query-result lines.
std::function<bool(const json&)> Named(const std::string& what, const std::string& name) {
    return [=](const json& j) { return j.value("what", "") == what && j.value("name", "") == name; };
}

// Checks that the steps appear in this order, each after the one before.
void ExpectInOrder(const Outcome& o, const std::vector<std::pair<std::string, std::function<bool(const json&)>>>& steps) {
    // Each step takes the earliest match after the previous one, which leaves the most room for
    // the steps that follow. Other lines may lie in between, and one line can never serve two
    // steps.
    int at = 0;
    for (const auto& step : steps) {
        const int found = o.Find(step.second, at);
        // This leaves the helper at the first missing step, since the later ones would have no
        // starting point. The calling test itself goes on.
        ASSERT_GE(found, 0) << "missing, or out of order: " << step.first << "\n" << o.out;
        at = found + 1;
    }
}

// A folder of the test's own, with a non-ASCII name so that every path
// handed to appcore goes through the wide-text routes.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter sets apart the tests of one process, and the process id sets apart processes
        // that run at the same time and share the temporary directory.
        static int counter = 0;
        m_Dir = platform::TempDirectory() +
                FromUtf8("appcore-t\xC3\xABst-" + std::to_string(platform::CurrentProcessId()) + "-" +
                         std::to_string(++counter));
        ASSERT_TRUE(platform::MakeDirectory(m_Dir)) << ToUtf8(m_Dir);
        // The folder is created before the separator is appended. From here on m_Dir ends in one,
        // and Write, Dir and TearDown join names to it directly.
        m_Dir += platform::DirectoryOf(platform::ExecutableDirectory()).back();  // the separator
        ASSERT_TRUE(platform::MakeDirectory(m_Dir + FromUtf8("sub")));
    }
    void TearDown() override {
        // Contents go before their container: first the files, then sub, then the folder itself,
        // because a directory must be empty before it can be removed.
        for (const WString& f : m_Files) platform::RemoveFile(f);
        platform::RemoveEmptyDirectory(m_Dir + FromUtf8("sub"));
        platform::RemoveEmptyDirectory(m_Dir);
    }

    // Writes a file into the test's folder and returns its full path.
    std::string Write(const std::string& name, const std::string& content) {
        // The name may lead into sub, as "sub/notalib.txt" does. SetUp makes no other subfolder,
        // so any other folder in a name would have to be created first.
        const WString path = m_Dir + FromUtf8(name);
        EXPECT_TRUE(platform::WriteFile(path, content));
        // Remembered for TearDown, since a file left in the folder would keep the folder from
        // being removed.
        m_Files.push_back(path);
        return ToUtf8(path);
    }
    // Ends in a separator, so a test can append a file name to it, and can also pass it on as the
    // path of a directory.
    std::string Dir() const { return ToUtf8(m_Dir); }

    // Paths that name something other than a regular file, as this platform
    // has them, each with the words appcore must use for it.
    struct NonFile {
        std::string path, what;
    };
    std::vector<NonFile> NonFiles() {
        // The test's own folder stands for the directory, because it is sure to exist on both
        // platforms.
        std::vector<NonFile> found = {{Dir(), "is a directory, not a regular file"}};
#if defined(_WIN32)
        found.push_back({"NUL", "is a device, not a regular file"});
#else
        // Opened for reading, a FIFO blocks until someone writes.
        const WString fifo = m_Dir + FromUtf8("fifo");
        EXPECT_EQ(mkfifo(ToUtf8(fifo).c_str(), 0600), 0);
        // The FIFO is a real entry in the test's folder, so it has to be removed like a written
        // file. /dev/null belongs to the system and is not put on the list.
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
    // No query names sample_greeter, so its registration can only come from sample_chain asking
    // for it. The value 100,1,2 is the event id followed by p1 and p2, as the delivery step
    // checks.
    const Outcome o = Json({"run", kSamples, "--query", "sample_chain", "--query", "sample_ticker", "--post",
                            "100,1,2", "--pump", "1500"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // In these steps event 1 carries a registered name and event 2 a withdrawn one. Event 0 is
    // expected twice, at destroy and at unload; the second search starts after the first match, so
    // one line cannot satisfy both.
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
        // Searched from the start of the output, because the worker runs beside the host and may
        // write its line before the pump begins.
        const int posted = o.Find(Log("sample_ticker", "posted tick " + std::to_string(n)));
        ASSERT_GE(posted, 0) << o.out;
        // Thread 1 is the loading thread in these lines, so a tick posted from the worker must
        // show another number.
        EXPECT_NE(o.lines[posted]["thread"], 1);
        // Starting one past the previous tick's event is what proves the order: if tick 2 were
        // delivered before tick 1, the search for 2 would miss it.
        at = o.Find([n](const json& j) { return Event(1001)(j) && j["p1"] == n; }, at + 1);
        ASSERT_GT(at, pump) << "tick " << n << "\n" << o.out;
        EXPECT_LT(at, done);
        EXPECT_EQ(o.lines[at]["thread"], 1);
        // The listener logs while the event is being delivered, so its line is looked for from the
        // event's line onwards.
        EXPECT_GE(o.Find(Log("sample_ticker", "heard tick " + std::to_string(n)), at), 0);
    }
    EXPECT_GE(o.Find(Log("sample_ticker", "heard 3 tick(s)")), 0);
}

TEST_F(HostTest, RunWithoutJsonTellsTheSameStoryAsText) {
    // sample_greeter is expected in the text although only sample_chain is queried, because
    // sample_chain brings it in. Ticks play no part here, so a pump of 0 ms is enough.
    const Outcome o = Appcore({"run", kSamples, "--query", "sample_chain", "--pump", "0"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("registered \"sample_greeter\""), std::string::npos) << o.out;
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
    // Comparing whole vectors catches a missing, extra or repeated query as well as a wrong order.
    // The expected order is not alphabetical, since sample_greeter stands before sample_chain, so
    // sorted names would fail.
    EXPECT_EQ(asked, (std::vector<std::string>{"sample_greeter", "sample_chain", "sample_ticker"}));
}

TEST_F(HostTest, RunReportsFailedQueriesWithTheirReasonAndStillShutsDown) {
    Write("sub/notalib.txt", "plain text\n");
    const std::string catalogue = Write("broken.catalogue", "broken = sub/notalib.txt\n");
    // Two different failures in one run: "nobody" has no entry at all, while "broken" has one
    // whose file exists but cannot be loaded.
    const Outcome o = Json({"run", catalogue, "--query", "nobody", "--query", "broken", "--pump", "0"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("query \"nobody\" failed: nobody registered it and the catalogue has no entry for it"),
              std::string::npos) << o.err;
    EXPECT_NE(o.err.find("query \"broken\" failed: its plug-in"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("not a loadable library"), std::string::npos) << o.err;
    const std::vector<json> results = o.All("query-result");
    ASSERT_EQ(results.size(), 2u);
    // The results follow the order of the --query options. Both reasons end in the same -1, so
    // only the messages on standard error tell them apart.
    EXPECT_EQ(results[0]["result"], -1);
    EXPECT_EQ(results[1]["result"], -1);
    // A failed query must not end the run early: the core still has to be unloaded and the
    // failures counted in the summary.
    EXPECT_GE(o.Find(What("unloaded")), 0);
    EXPECT_EQ(o.All("summary").at(0)["failed"], 2);
}

TEST_F(HostTest, InspectOfAWellBehavedPlugin) {
    // The three ticks need pumping time while the plug-in is loaded. With a much shorter pump the
    // last check, for "heard tick 3", would fail.
    const Outcome o = Json({"inspect", Plugin("sample_ticker"), "--pump", "1500"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const json exports = o.All("exports").at(0);
    EXPECT_EQ(exports["Dll_Startup"], true);
    EXPECT_EQ(exports["Dll_Shutdown"], true);
    const json start = o.All("start").at(0);
    EXPECT_EQ(start["result"], 0);
    EXPECT_GE(start["took_ms"].get<double>(), 0.0);
    // Braces around a string make a JSON array of one name, so this also fails when a second
    // interface is registered.
    EXPECT_EQ(o.All("registered").at(0)["names"], json({"sample_ticker"}));
    EXPECT_EQ(o.All("withdrawn").at(0)["names"], json({"sample_ticker"}));
    EXPECT_TRUE(o.All("leak").empty());
    EXPECT_EQ(o.All("summary").at(0)["ok"], true);
    // Its ticks were pumped while it was loaded.
    EXPECT_GE(o.Find(Log("sample_ticker", "heard tick 3")), 0) << o.out;
}

TEST_F(HostTest, InspectWarnsOfEveryInterfaceLeftBehind) {
    const Outcome o = Json({"inspect", Plugin("leaky_plugin")});
    // The start itself succeeds, as the next check shows, so the exit code of 1 comes from what is
    // left after the unload.
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_EQ(o.All("start").at(0)["result"], 0);
    EXPECT_EQ(o.All("registered").at(0)["names"], json({"leaky_kept", "leaky_withdrawn"}));
    EXPECT_EQ(o.All("withdrawn").at(0)["names"], json({"leaky_withdrawn"}));
    const std::vector<json> leaks = o.All("leak");
    // The plug-in also subscribes a listener to event 3 and never takes it back. The count of 1
    // holds because leak lines are about interfaces and not listeners.
    ASSERT_EQ(leaks.size(), 1u) << o.out;
    EXPECT_EQ(leaks[0]["name"], "leaky_kept");
    EXPECT_NE(o.err.find("left \"leaky_kept\" registered after it was unloaded"), std::string::npos) << o.err;
    EXPECT_EQ(o.All("summary").at(0)["ok"], false);
}

TEST_F(HostTest, InspectOfAChainNeedsTheCatalogueOfItsDependency) {
    const Outcome alone = Json({"inspect", Plugin("sample_chain")});
    EXPECT_EQ(alone.code, 1);
    // Without a catalogue nothing can supply sample_greeter, so the plug-in's own start gives up
    // and returns 1. That is a finding about the plug-in, hence exit code 1 and not 2.
    EXPECT_EQ(alone.All("start").at(0)["result"], 1);
    EXPECT_NE(alone.err.find("Dll_Startup returned 1"), std::string::npos) << alone.err;

    const Outcome withCatalogue = Json({"inspect", Plugin("sample_chain"), "--catalogue", kSamples});
    ASSERT_EQ(withCatalogue.code, 0) << withCatalogue.err;
    // sample_greeter comes first because it is loaded and registered while sample_chain is still
    // starting; sample_chain registers itself after it has what it asked for.
    EXPECT_EQ(withCatalogue.All("registered").at(0)["names"], json({"sample_greeter", "sample_chain"}));
    EXPECT_EQ(withCatalogue.All("withdrawn").at(0)["names"], json({"sample_chain"}));
    // sample_greeter, loaded on demand, withdrew its interface when the core
    // shut it down: no leak.
    EXPECT_TRUE(withCatalogue.All("leak").empty()) << withCatalogue.out;
}

TEST_F(HostTest, InspectCatchesAnExceptionFromDllStartup) {
    const Outcome o = Json({"inspect", Plugin("throwing_plugin")});
    // A regular exit code, together with the "threw" line, shows that the host caught the
    // exception and went on to report it instead of ending with it.
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.All("start").at(0)["threw"], true);
    EXPECT_NE(o.err.find("an exception left Dll_Startup"), std::string::npos) << o.err;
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
    // Each of these characters takes two bytes in UTF-8 but one UTF-16 unit. The 64 of them make
    // 128 bytes and must pass, while one more makes 65 units and must be refused; a limit counted
    // in bytes would refuse both.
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
    EXPECT_EQ(o.code, 1);
    int problems = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string& expected = lines[i].second;
        const int at = o.Find([number](const json& j) { return What("entry")(j) && j["line"] == number; });
        // Tied to the list's order: the comment and the blank line have to stay the first two,
        // because their empty expectation would otherwise demand an entry that is ok.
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
        // On standard error the number stands between colons, as in ":6: ", so a 6 elsewhere in
        // the text does not count.
        EXPECT_NE(o.err.find(":" + std::to_string(number) + ": "), std::string::npos) << "line " << number << "\n" << o.err;
    }
    EXPECT_EQ(o.All("summary").at(0)["problems"], problems);
    // Relative paths are taken from the catalogue's folder, not the current one.
    const int text_line = o.Find([](const json& j) { return What("entry")(j) && j.value("name", "") == "text"; });
    ASSERT_GE(text_line, 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the path
    // begins with the test's folder.
    EXPECT_EQ(o.lines[text_line]["path"].get<std::string>().rfind(Dir(), 0), 0u) << o.lines[text_line];
}

TEST_F(HostTest, EveryBadInputGetsItsMessageAndExitCode) {
    Write("notalib.txt", "plain text\n");
    const std::string notalib = Dir() + "notalib.txt";
    const std::string missing = Dir() + "absent.catalogue";
    const std::string malformed = Write("malformed.catalogue", "# fine\nsample_greeter sample_greeter.so\n");
    // One unit over the limit of 64, on the first line, so run must refuse the catalogue with
    // ":1:".
    const std::string tooLong = Write("long.catalogue", std::string(65, 'n') + " = x" PLUGIN_SUFFIX "\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    // Code 2 covers wrong usage and input that cannot be used. The one row with 1 inspects the
    // core module: it is a proper library and can be examined, but it lacks Dll_Startup, which is
    // a finding.
    const std::vector<Case> cases = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"run"}, 2, "run takes one CATALOGUE"},
        {{"run", kSamples, "--bogus"}, 2, "unknown option \"--bogus\""},
        {{"run", kSamples, "--query"}, 2, "--query needs a value"},
        {{"run", kSamples, "--post", "abc"}, 2, "--post \"abc\": expected ID[,P1[,P2]]"},
        {{"run", kSamples, "--post", "7,1,2,3"}, 2, "--post \"7,1,2,3\": expected"},
        {{"run", kSamples, "--post", "1,0,0"}, 2, "event ids 0, 1 and 2 belong to the core"},
        {{"run", kSamples, "--pump", "soon"}, 2, "--pump \"soon\": expected milliseconds"},
        {{"check", kSamples, "--query", "x"}, 2, "--query and --post belong to run"},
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
        // Json puts --json first even for the row without arguments, so that option alone must
        // still give "no command given".
        const Outcome o = Json(c.args);
        EXPECT_EQ(o.code, c.code) << "appcore" << shown << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << "appcore" << shown << "\nstderr: " << o.err;
    }
}

#if defined(OTHER_ARCH_PLUGIN)
// A plug-in built for the other Windows architecture cannot be loaded here;
// every command that meets it says why.
TEST_F(HostTest, APlugInOfTheOtherArchitectureIsNamedAsSuch) {
    const std::string foreign = Bin(OTHER_ARCH_PLUGIN);
    // The foreign plug-in depends on a second compiler at build time, so its absence skips the
    // test and does not fail it.
    if (!platform::IsFile(FromUtf8(foreign))) GTEST_SKIP() << "built without a compiler for Windows " OTHER_ARCH;
    // Taken from the pointer size of this test program, which therefore has to be built for the
    // same architecture as the appcore.exe it starts.
    const std::string self = sizeof(void*) == 8 ? "x64" : "x86";
    const std::string said = OTHER_ARCH " plug-in; this appcore.exe is " + self;

    const Outcome inspect = Json({"inspect", foreign});
    EXPECT_EQ(inspect.code, 2);
    EXPECT_NE(inspect.err.find("cannot inspect \"" + foreign + "\": " + said), std::string::npos) << inspect.err;
    EXPECT_TRUE(inspect.All("start").empty()) << "nothing was started";

    const std::string catalogue = Write("foreign.catalogue", "sample_greeter = " + foreign + "\n");
    const Outcome check = Json({"check", catalogue});
    // The same file gave 2 to inspect, where it was the input itself. Here the catalogue is
    // readable and only its entry is bad, so check, and run below, end with 1.
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.err.find(":1: "), std::string::npos) << check.err;
    EXPECT_NE(check.err.find(said), std::string::npos) << check.err;

    const Outcome run = Json({"run", catalogue, "--pump", "0"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("query \"sample_greeter\" failed: its plug-in"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(line 1): " + said), std::string::npos) << run.err;

    const Outcome core = Json({"--core", foreign, "run", kSamples});
    EXPECT_EQ(core.code, 2);
    // The core is called a library and not a plug-in, so the text in said does not fit and the
    // message is put together again.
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
        // Written anew for each path under the same name, so both catalogue rows below test the
        // path of the current turn.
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
            EXPECT_NE(o.err.find(c.message), std::string::npos) << "appcore" << args << "\nstderr: " << o.err;
            // Checked apart from the row's message because the last row's message names only the
            // query; the reason has to appear there too.
            EXPECT_NE(o.err.find(nf.what), std::string::npos) << "appcore" << args << "\nstderr: " << o.err;
            EXPECT_EQ(o.err.find("no such file"), std::string::npos) << "appcore" << args << "\nstderr: " << o.err;
        }
    }
}

// A plug-in file cut short, as by a copy that was interrupted: not a
// loadable library, with the reason, and nothing of it runs.
TEST_F(HostTest, APlugInCutShortIsNotALoadableLibrary) {
    std::string whole;
    ASSERT_TRUE(platform::ReadFile(FromUtf8(Plugin("sample_greeter")), &whole));
    // Past the headers, into the code: what follows is missing.
    const size_t length = 4096 + 256;
    // The cut keeps 4352 bytes, and the plug-in must be larger than 8704, so at least half of it
    // is gone. A smaller plug-in would make the test meaningless and stops it here.
    ASSERT_GT(whole.size(), 2 * length);
    const std::string cut = Write("sub/cut" PLUGIN_SUFFIX, whole.substr(0, length));
    const std::string catalogue = Write("cut.catalogue", "sample_greeter = sub/cut" PLUGIN_SUFFIX "\n");

    const Outcome inspect = Json({"inspect", cut});
    EXPECT_EQ(inspect.code, 2) << inspect.err;
    // The text ends in a colon and a space because a reason must follow; the next check looks for
    // that reason.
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
    // The empty text accepts any log line from sample_greeter, so -1 here means that it logged
    // nothing at all.
    EXPECT_LT(run.Find(Log("sample_greeter", "")), 0) << "nothing of the plug-in ran\n" << run.out;
    EXPECT_GE(run.Find(What("unloaded")), 0) << run.out;
}

TEST_F(HostTest, HelpGoesToStandardOutput) {
    // Called without --json, so lines stays empty and the text is searched in out.
    const Outcome o = Appcore({"--help"});
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("usage: appcore"), std::string::npos);
    EXPECT_NE(o.out.find("Exit codes: 0 success"), std::string::npos);
    EXPECT_EQ(o.err, "");
}

}  // namespace
