// appcore watch end to end: the real program watching real files that the
// test overwrites, in place and by rename, while it runs.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DebugDirectory.h"
#include "LiveProcess.h"
#include "host/FileSystem.h"
#include "host/Process.h"
#include "platform/DynamicLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// HostTest.cpp: a record checked against the records' schema.
void ValidateAgainstSchema(const nlohmann::json& schema, const nlohmann::json& record, const std::string& where,
                           std::vector<std::string>* faults);

namespace {

using nlohmann::json;
using platform::FromUtf8;
using platform::ToUtf8;
using platform::WString;
using Match = std::function<bool(const json&)>;

std::string Bin(const std::string& file) { return ToUtf8(platform::ExecutableDirectory()) + file; }

// Time enough for any step under Wine on a loaded machine; no step's speed
// is judged.
const uint32_t kStepMs = 60000;

Match What(const std::string& what) {
    return [what](const json& j) { return j.value("what", "") == what; };
}
Match Log(const std::string& from, const std::string& text) {
    return [=](const json& j) {
        return j.value("what", "") == "log" && j.value("from", "") == from && j.value("text", "") == text;
    };
}
Match Reloaded(int version) {
    return [=](const json& j) { return j.value("what", "") == "reloaded" && j.value("version", 0) == version; };
}
Match Kept(int version) {
    return [=](const json& j) { return j.value("what", "") == "kept" && j.value("version", -1) == version; };
}
Match Withdrawn(const std::string& name) {
    return [=](const json& j) { return j.value("what", "") == "event" && j.value("id", 0) == 2 && j.value("name", "") == name; };
}

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        m_Dir = appcore::host::TempDirectory() +
                FromUtf8("appcore-w\xC3\xA4tch-" + std::to_string(appcore::host::CurrentProcessId()) + "-" +
                         std::to_string(++counter));
        ASSERT_TRUE(appcore::host::MakeDirectory(m_Dir)) << ToUtf8(m_Dir);
        m_Dir += appcore::host::DirectoryOf(platform::ExecutableDirectory()).back();
    }
    void TearDown() override {
        m_Watch.reset();
        for (const WString& f : m_Files) appcore::host::RemoveFile(f);
        EXPECT_TRUE(appcore::host::RemoveEmptyDirectory(m_Dir)) << "a file was left behind in " << ToUtf8(m_Dir);
    }

    std::string Path(const std::string& name) const { return ToUtf8(m_Dir + FromUtf8(name)); }
    void Track(const std::string& name) {
        const WString path = m_Dir + FromUtf8(name);
        for (const WString& f : m_Files)
            if (f == path) return;
        m_Files.push_back(path);
    }

    static std::string Version(const std::string& target) {
        std::string bytes;
        EXPECT_TRUE(appcore::host::ReadFile(FromUtf8(Bin(target + PLUGIN_SUFFIX)), &bytes)) << target;
        return bytes;
    }
    // Writes the file over whatever is there, as a linker that writes in place.
    void WriteInPlace(const std::string& name, const std::string& content) {
        Track(name);
        ASSERT_TRUE(appcore::host::WriteFile(m_Dir + FromUtf8(name), content)) << name;
    }
    // Writes it beside and renames it onto the name, as a linker that
    // renames its output into place.
    void WriteByRename(const std::string& name, const std::string& content) {
        Track(name);
        const WString temp = m_Dir + FromUtf8(name + ".partial");
        ASSERT_TRUE(appcore::host::WriteFile(temp, content));
        const WString target = m_Dir + FromUtf8(name);
#if defined(_WIN32)
        ASSERT_TRUE(::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
#else
        ASSERT_EQ(rename(ToUtf8(temp).c_str(), ToUtf8(target).c_str()), 0);
#endif
    }
    void Plugin(const std::string& name, const std::string& target) { WriteInPlace(name + PLUGIN_SUFFIX, Version(target)); }

    // Starts appcore --json watch on the catalogue file, for at most forMs.
    void StartWatch(const std::string& catalogue, std::vector<std::string> extra = {}, uint32_t forMs = 10 * kStepMs) {
        std::vector<std::string> args{"--json", "watch", Path(catalogue), "--for", std::to_string(forMs)};
        args.insert(args.end(), extra.begin(), extra.end());
        Track("watch.out");
        Track("watch.err");
        m_Watch.reset(new appcore::test::LiveProcess);
        std::string error;
        ASSERT_TRUE(m_Watch->Start(platform::ExecutableDirectory() + FromUtf8(APPCORE_EXE), args, m_Dir + FromUtf8("watch.out"),
                                   m_Dir + FromUtf8("watch.err"), &error))
            << error;
    }

    // The records written so far.
    std::vector<json> Lines() const {
        std::vector<json> lines;
        const std::string out = m_Watch->Out();
        size_t pos = 0;
        for (;;) {
            const size_t end = out.find('\n', pos);
            if (end == std::string::npos) break;  // a line still being written
            std::string line = out.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const json j = json::parse(line, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << "not a JSON line: " << line;
            if (!j.is_discarded()) lines.push_back(j);
        }
        return lines;
    }

    // Waits until a record at or after *from matches; then *from is the one
    // after it. False (and a failure that shows the output) when none came.
    bool WaitFor(const std::string& what, const Match& match, size_t* from) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepMs);
        for (;;) {
            const std::vector<json> lines = Lines();
            for (size_t i = *from; i < lines.size(); ++i) {
                if (match(lines[i])) {
                    *from = i + 1;
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no " << what << " within " << kStepMs << " ms\n" << m_Watch->Out() << "\n" << m_Watch->Err();
        return false;
    }

    // Ends the watch as Ctrl-C does where the system lets the test send it,
    // else lets --for run out; the orderly shutdown follows either way.
    int Stop(size_t* from) {
        const bool interrupted = m_Watch->Interrupt();
        const int code = m_Watch->Wait(12 * kStepMs);
        EXPECT_NE(code, -1) << "the watch did not end\n" << m_Watch->Out();
        const std::vector<json> lines = Lines();
        std::vector<std::string> faults;
        std::string text;
        EXPECT_TRUE(appcore::host::ReadFile(FromUtf8(Bin("appcore-records.schema.json")), &text));
        const json schema = json::parse(text, nullptr, false);
        for (size_t i = 0; i < lines.size(); ++i) ValidateAgainstSchema(schema, lines[i], "line " + std::to_string(i + 1), &faults);
        for (const std::string& f : faults) ADD_FAILURE() << f;
        size_t at = *from;
        if (WaitFor("stopped", What("stopped"), &at) && interrupted) {
            const std::string reason = Lines()[at - 1].value("reason", "");
            EXPECT_TRUE(reason == "SIGINT" || reason == "Ctrl-C") << reason;
        }
        EXPECT_TRUE(WaitFor("destroy", What("destroy"), &at));
        *from = at;
        EXPECT_TRUE(WaitFor("summary", What("summary"), &at));
        return code;
    }

    bool Exists(const std::string& path) const { return appcore::host::IsFile(FromUtf8(path)); }

    std::unique_ptr<appcore::test::LiveProcess> m_Watch;

private:
    WString m_Dir;
    std::vector<WString> m_Files;
};

// v1 serving; v2 written in place or renamed into place takes its place;
// v3 (Dll_Startup returns -1) and v4 (crashes in it) are tried and kept out
// while v2 serves on untouched; the host still takes the next good version;
// Ctrl-C ends it all in order, and no copy is left.
TEST_F(WatchTest, ReloadsGoodVersionsAndKeepsBadOnesOut) {
    struct Case {
        const char* how;
        std::function<void(const std::string&, const std::string&)> write;
    };
    const Case cases[] = {
        {"in place", [this](const std::string& f, const std::string& c) { WriteInPlace(f, c); }},
        {"by rename", [this](const std::string& f, const std::string& c) { WriteByRename(f, c); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("v2 written ") + c.how);
        const std::string file = std::string("watched") + PLUGIN_SUFFIX;
        Plugin("watched", "watched_v1");
        WriteInPlace("watch.catalogue", "watched = " + file + "\n");
        StartWatch("watch.catalogue");
        size_t at = 0;
        ASSERT_TRUE(WaitFor("v1 started", Log("watched_v1", "version 1 started"), &at));
        ASSERT_TRUE(WaitFor("watching", [&](const json& j) { return What("watching")(j) && j.value("loaded", false); }, &at));

        c.write(file, Version("watched_v2"));
        size_t v2 = at;
        ASSERT_TRUE(WaitFor("the trial of v2", [](const json& j) { return What("trial")(j) && j.value("passed", false); }, &v2));
        size_t swap = v2;
        ASSERT_TRUE(WaitFor("v1 shut down", Log("watched_v1", "version 1 shut down"), &swap));
        ASSERT_TRUE(WaitFor("v1 withdrawn", Withdrawn("watched"), &swap));
        ASSERT_TRUE(WaitFor("v2 started", Log("watched_v2", "version 2 started"), &swap));
        ASSERT_TRUE(WaitFor("reloaded 2", Reloaded(2), &swap));
        const std::string copy1 = Lines()[swap - 1].value("copy", "");
        at = swap;

        for (const char* bad : {"watched_v3", "watched_v4"}) {
            SCOPED_TRACE(bad);
            c.write(file, Version(bad));
            size_t tried = at;
            ASSERT_TRUE(WaitFor("a failed trial", [](const json& j) { return What("trial")(j) && !j.value("passed", true); }, &tried));
            const std::string reason = Lines()[tried - 1].value("reason", "");
            if (std::string(bad) == "watched_v3")
                EXPECT_EQ(reason, "Dll_Startup returned -1");
            else
                EXPECT_NE(reason.find("crashed in Dll_Startup"), std::string::npos) << reason;
            size_t kept = at;
            ASSERT_TRUE(WaitFor("v2 kept", Kept(2), &kept));
            // Nothing of the serving version was touched in between.
            const std::vector<json> lines = Lines();
            for (size_t i = at; i < kept; ++i) {
                EXPECT_FALSE(Withdrawn("watched")(lines[i])) << lines[i];
                EXPECT_FALSE(Log("watched_v2", "version 2 shut down")(lines[i])) << lines[i];
            }
            at = kept;
        }
        // The host took no harm: the next good version serves.
        c.write(file, Version("watched_v1"));
        ASSERT_TRUE(WaitFor("v2 shut down", Log("watched_v2", "version 2 shut down"), &at));
        ASSERT_TRUE(WaitFor("reloaded 3", Reloaded(3), &at));
        const std::string copy2 = Lines()[at - 1].value("copy", "");

        EXPECT_EQ(Stop(&at), 0) << m_Watch->Err();
        EXPECT_TRUE(WaitFor("the last version shut down", Log("watched_v1", "version 1 shut down"), &at));
        const json summary = Lines().back();
        EXPECT_EQ(summary.value("reloads", -1), 2) << summary;
        EXPECT_EQ(summary.value("kept", -1), 2) << summary;
        EXPECT_FALSE(copy1.empty());
        EXPECT_FALSE(Exists(copy1)) << copy1;
        EXPECT_FALSE(Exists(copy2)) << copy2;
    }
}

// A plug-in whose start asked for the changed one's name is shut down
// before it and started again after it, and sees the new version.
TEST_F(WatchTest, ReloadsADependentAroundItsProvider) {
    Plugin("watched", "watched_v1");
    Plugin("user", "watched_user");
    WriteInPlace("watch.catalogue", std::string("watched = watched") + PLUGIN_SUFFIX + "\nwatched_user = user" + PLUGIN_SUFFIX + "\n");
    StartWatch("watch.catalogue", {"--query", "watched_user"});
    size_t at = 0;
    ASSERT_TRUE(WaitFor("the user got v1", Log("watched_user", "got watched version 1"), &at));
    ASSERT_TRUE(WaitFor("watching", What("pump"), &at));

    WriteByRename(std::string("watched") + PLUGIN_SUFFIX, Version("watched_v2"));
    ASSERT_TRUE(WaitFor("the trial", What("trial"), &at));
    ASSERT_TRUE(WaitFor("the user shut down", Log("watched_user", "version 1 shut down"), &at));
    ASSERT_TRUE(WaitFor("v1 shut down after it", Log("watched_v1", "version 1 shut down"), &at));
    ASSERT_TRUE(WaitFor("v2 started", Log("watched_v2", "version 2 started"), &at));
    ASSERT_TRUE(WaitFor("the user got v2", Log("watched_user", "got watched version 2"), &at));
    ASSERT_TRUE(WaitFor("reloaded", Reloaded(2), &at));
    EXPECT_EQ(Stop(&at), 0) << m_Watch->Err();
}

// A catalogue edit: a name pointed at another file is a reload; a name
// removed is unloaded; a name added is asked for.
TEST_F(WatchTest, FollowsCatalogueEdits) {
    Plugin("first", "watched_v1");
    Plugin("second", "watched_v2");
    const std::string first = std::string("first") + PLUGIN_SUFFIX, second = std::string("second") + PLUGIN_SUFFIX;
    WriteInPlace("watch.catalogue", "watched = " + first + "\n");
    StartWatch("watch.catalogue");
    size_t at = 0;
    ASSERT_TRUE(WaitFor("v1 started", Log("watched_v1", "version 1 started"), &at));
    ASSERT_TRUE(WaitFor("watching", What("pump"), &at));

    WriteByRename("watch.catalogue", "watched = " + second + "\n");
    ASSERT_TRUE(WaitFor("the trial of the new path", [&](const json& j) {
        return What("trial")(j) && j.value("passed", false) && j.value("path", "") == Path(second);
    }, &at));
    ASSERT_TRUE(WaitFor("v1 shut down", Log("watched_v1", "version 1 shut down"), &at));
    ASSERT_TRUE(WaitFor("v2 started", Log("watched_v2", "version 2 started"), &at));
    ASSERT_TRUE(WaitFor("reloaded from the new path", [&](const json& j) {
        return Reloaded(1)(j) && j.value("path", "") == Path(second);
    }, &at));

    WriteInPlace("watch.catalogue", "# nothing\n");
    ASSERT_TRUE(WaitFor("removed", What("catalogue-removed"), &at));
    ASSERT_TRUE(WaitFor("v2 shut down", Log("watched_v2", "version 2 shut down"), &at));

    WriteInPlace("watch.catalogue", "watched = " + first + "\n");
    ASSERT_TRUE(WaitFor("added", What("catalogue"), &at));
    ASSERT_TRUE(WaitFor("v1 started again", Log("watched_v1", "version 1 started"), &at));
    EXPECT_EQ(Stop(&at), 0) << m_Watch->Err();
}

// A file that is cut short (a third of it, closed) is never loaded: its
// trial fails and what serves stays.
TEST_F(WatchTest, KeepsOutAFileCutShort) {
    Plugin("watched", "watched_v1");
    const std::string file = std::string("watched") + PLUGIN_SUFFIX;
    WriteInPlace("watch.catalogue", "watched = " + file + "\n");
    StartWatch("watch.catalogue");
    size_t at = 0;
    ASSERT_TRUE(WaitFor("watching", What("pump"), &at));
    const std::string v2 = Version("watched_v2");
    WriteInPlace(file, v2.substr(0, v2.size() / 3));
    ASSERT_TRUE(WaitFor("v1 kept", Kept(1), &at));
    WriteInPlace(file, v2);
    ASSERT_TRUE(WaitFor("reloaded", Reloaded(2), &at));
    EXPECT_EQ(Stop(&at), 0) << m_Watch->Err();
}

// A writer that keeps the file open and is silent for far longer than the
// quiet time: nothing is read until it closed the file.
TEST_F(WatchTest, WaitsForTheWriterToClose) {
    Plugin("watched", "watched_v1");
    const std::string file = std::string("watched") + PLUGIN_SUFFIX;
    WriteInPlace("watch.catalogue", "watched = " + file + "\n");
    StartWatch("watch.catalogue");
    size_t at = 0;
    ASSERT_TRUE(WaitFor("watching", What("pump"), &at));
    const std::string v2 = Version("watched_v2");
#if defined(_WIN32)
    FILE* f = _wfopen(FromUtf8(Path(file)).c_str(), L"wb");
#else
    FILE* f = fopen(Path(file).c_str(), "wb");
#endif
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(v2.data(), 1, v2.size() / 2, f), v2.size() / 2);
    fflush(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(fwrite(v2.data() + v2.size() / 2, 1, v2.size() - v2.size() / 2, f), v2.size() - v2.size() / 2);
    fclose(f);
    ASSERT_TRUE(WaitFor("reloaded", Reloaded(2), &at));
    for (const json& j : Lines()) {
        EXPECT_FALSE(What("trial")(j) && !j.value("passed", true)) << "the half-written file was tried: " << j;
        EXPECT_FALSE(What("kept")(j)) << j;
    }
    EXPECT_EQ(Stop(&at), 0) << m_Watch->Err();
}

// A plug-in whose start failed when the watch began is asked for again
// once a build that starts has passed its trial; one that nobody asked for
// is tried, and stays unloaded.
TEST_F(WatchTest, LoadsAFixedBuildOfAPluginThatDidNotStart) {
    Plugin("watched", "watched_v3");
    Plugin("spare", "watched_v2");
    const std::string file = std::string("watched") + PLUGIN_SUFFIX, spare = std::string("spare") + PLUGIN_SUFFIX;
    WriteInPlace("watch.catalogue", "watched = " + file + "\nspare = " + spare + "\n");
    StartWatch("watch.catalogue", {"--query", "watched"});
    size_t at = 0;
    ASSERT_TRUE(WaitFor("the failed question", [](const json& j) { return What("query-result")(j) && j.value("result", 0) == -1; }, &at));
    ASSERT_TRUE(WaitFor("watching", What("pump"), &at));
    WriteByRename(spare, Version("watched_v1"));
    ASSERT_TRUE(WaitFor("the spare's trial", [&](const json& j) {
        return What("trial")(j) && j.value("passed", false) && j.value("path", "") == Path(spare);
    }, &at));
    WriteByRename(file, Version("watched_v2"));
    ASSERT_TRUE(WaitFor("v2 started", Log("watched_v2", "version 2 started"), &at));
    ASSERT_TRUE(WaitFor("reloaded", Reloaded(1), &at));
    // The question that failed at the start still counts.
    EXPECT_EQ(Stop(&at), 1) << m_Watch->Err();
    for (const json& j : Lines()) EXPECT_FALSE(Log("watched_v1", "version 1 started")(j)) << "the spare was loaded";
}

// On Windows the copy the core loads names a copy of the program database,
// beside it and the same, so that the linker may write the next one; the
// copy goes with its version.
TEST_F(WatchTest, CopiesTheProgramDatabaseWithThePlugin) {
#if !defined(PDB_PLUGIN)
    GTEST_SKIP() << "no plug-in with a program database in this build (Windows, with clang)";
#else
    const std::string dll = Version(PDB_PLUGIN);
    std::string pdb;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(Bin(PDB_PLUGIN ".pdb")), &pdb));
    const appcore::PdbReference named = appcore::FindPdbReference(dll);
    ASSERT_TRUE(named.found) << "the linker wrote no CodeView record";
    // Where the record is too small for a name, nothing changes.
    std::string image = dll;
    EXPECT_FALSE(appcore::SetPdbReference(&image, named, std::string(named.capacity, 'x')));
    EXPECT_EQ(image, dll);
    EXPECT_FALSE(appcore::FindPdbReference(Version("watched_v1").substr(0, 64)).found) << "bytes that are no image";

    // The database where a build folder has it: beside the plug-in.
    WriteInPlace(PDB_PLUGIN ".pdb", pdb);
    WriteInPlace("watched.dll", dll);
    WriteInPlace("watch.catalogue", "watched = watched.dll\n");
    StartWatch("watch.catalogue");
    size_t at = 0;
    ASSERT_TRUE(WaitFor("watching", What("pump"), &at));
    WriteByRename("watched.dll", dll);
    ASSERT_TRUE(WaitFor("reloaded", Reloaded(2), &at));
    const std::string copy = Lines()[at - 1].value("copy", "");
    std::string loaded;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(copy), &loaded));
    const appcore::PdbReference reference = appcore::FindPdbReference(loaded);
    ASSERT_TRUE(reference.found);
    // Named in full, or by its name beside the copy.
    std::string copied = reference.path;
    if (!Exists(copied)) copied = ToUtf8(appcore::host::DirectoryOf(FromUtf8(copy))) + copied;
    std::string bytes;
    ASSERT_TRUE(appcore::host::ReadFile(FromUtf8(copied), &bytes)) << reference.path;
    EXPECT_EQ(bytes, pdb);
    EXPECT_NE(ToUtf8(appcore::host::DirectoryOf(FromUtf8(copied))) + PDB_PLUGIN ".pdb", copied) << "not the plug-in's own";
    EXPECT_EQ(Stop(&at), 0) << m_Watch->Err();
    EXPECT_FALSE(Exists(copied)) << copied;
#endif
}

}  // namespace
