// A plug-in that imports a library of its own, beside it in a folder that is
// neither the test's nor the current one: the core loads it on demand, and
// without that library the load fails whole, leaving nothing behind. On
// Windows a plug-in that also imports a library beside the host loads too.
#include "support/PluginFixture.h"

#include "host/FileSystem.h"
#include "host/Process.h"
#include "fixtures/plugins/DepsPlugin.h"
#include "support/CurrentFolder.h"

namespace test {
namespace {

const WChar kSeparator = appcore::host::DirectoryOf(platform::ExecutableDirectory()).back();

// bin/deps_plugins/, where the build puts the plug-in and its helper.
WString DepsDir() { return platform::ExecutableDirectory() + W("deps_plugins") + kSeparator; }

bool Copy(const WString& from, const WString& to) {
    std::string content;
    return appcore::host::ReadFile(from, &content) && appcore::host::WriteFile(to, content);
}

class PluginDepsTest : public PluginMagrTest {
protected:
    void TearDown() override {
        // The core frees the plug-ins first, as a tidy host has it do: a
        // loaded library cannot be deleted on Windows.
        if (module.Loaded()) module.Destroy();
        PluginMagrTest::TearDown();
        if (!m_Copy.empty()) RemoveCopy();
    }

    void RemoveCopy() {
        appcore::host::RemoveFile(m_Copy + W(DEPS_PLUGIN_FILE));
        appcore::host::RemoveFile(m_Copy + W(DEPS_HELPER_FILE));
        appcore::host::RemoveEmptyDirectory(m_Copy);
    }

    void Catalogue(const WString& path) {
        PluginInfo info = {};
        const WString name = DEPS_PLUGIN_NAME;
        std::copy(name.begin(), name.end(), info.name);
        std::copy(path.begin(), path.end(), info.path);
        ASSERT_EQ(list->AddPlugin(info), 0);
    }

    // The interface, asked for through the catalogue; null when it fails.
    IDepsCalc* Calc() { return static_cast<IDepsCalc*>(Query("deps_plugin")); }

    // A copy of the plug-in alone in a fresh temporary folder.
    WString CopyWithoutHelper() {
        m_Copy = appcore::host::TempDirectory() + W("appcore-deps-" + std::to_string(appcore::host::CurrentProcessId())) + kSeparator;
        // What an earlier process of the same id left, if one was killed.
        RemoveCopy();
        EXPECT_TRUE(appcore::host::MakeDirectory(m_Copy)) << U8(m_Copy.c_str());
        EXPECT_TRUE(Copy(DepsDir() + W(DEPS_PLUGIN_FILE), m_Copy + W(DEPS_PLUGIN_FILE)));
        return m_Copy + W(DEPS_PLUGIN_FILE);
    }
    void RestoreHelper() { ASSERT_TRUE(Copy(DepsDir() + W(DEPS_HELPER_FILE), m_Copy + W(DEPS_HELPER_FILE))); }

    WString m_Copy;
};

TEST_F(PluginDepsTest, LoadsOnDemandWithTheLibraryBesideIt) {
    const WString path = DepsDir() + W(DEPS_PLUGIN_FILE);
    ASSERT_FALSE(appcore::host::IsFile(platform::ExecutableDirectory() + W(DEPS_HELPER_FILE)))
        << "the helper must lie beside the plug-in only";
    Catalogue(path);
    IDepsCalc* calc = Calc();
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->Scale(5), 36) << "the helper's code runs";
    EXPECT_EQ(Journal(), (Lines{"deps_plugin:startup"}));
    EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
    EXPECT_EQ(Journal(), (Lines{"deps_plugin:shutdown", "deps_plugin:unloaded"}));
}

// Only a full path gets the plug-in's own folder searched for its imports
// on Windows; a relative one keeps the system's ordinary search, which does
// not look there. On Linux the run path $ORIGIN finds the helper either way.
TEST_F(PluginDepsTest, WhereTheImportsOfAPathAreLookedFor) {
    const WString file = W("deps_plugins") + kSeparator + W(DEPS_PLUGIN_FILE);
    struct Case {
        const char* title;
        WString path;
        int32_t result;
    };
    std::vector<Case> cases = {
        {"full path", DepsDir() + W(DEPS_PLUGIN_FILE), 0},
#if defined(_WIN32)
        {"relative path", file, -1},
#else
        {"relative path", W("./") + file, 0},
#endif
    };
#if defined(_WIN32)
    // Forward slashes name the same file.
    WString slashed = DepsDir() + W(DEPS_PLUGIN_FILE);
    for (WChar& c : slashed)
        if (c == '\\') c = '/';
    cases.push_back({"full path with forward slashes", slashed, 0});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(magr->LoadPlugin(c.path.c_str()), c.result) << U8(c.path.c_str());
        EXPECT_EQ(magr->UnloadPlugin(c.path.c_str()), 0);
        const Lines journal = Journal();
        if (c.result == 0)
            EXPECT_EQ(journal, (Lines{"deps_plugin:startup", "deps_plugin:shutdown", "deps_plugin:unloaded"}));
        else
            EXPECT_EQ(journal, Lines{});
    }
}

#if defined(_WIN32)
// A plug-in in its own folder that imports a library beside itself and one
// beside the host: the search that looks beside the plug-in keeps the host's
// folder, and looks there after the plug-in's own.
TEST_F(PluginDepsTest, ImportsBesideTheHostAreFoundAsWellAsItsOwn) {
    ASSERT_TRUE(appcore::host::IsFile(platform::ExecutableDirectory() + W(HOST_HELPER_FILE)));
    ASSERT_FALSE(appcore::host::IsFile(DepsDir() + W(HOST_HELPER_FILE))) << "the host's helper must lie beside the host only";
    CurrentFolder elsewhere(appcore::host::TempDirectory());
    ASSERT_TRUE(elsewhere.Changed());
    WString slashed = DepsDir() + W(DEPS_HOST_PLUGIN_FILE);
    for (WChar& c : slashed)
        if (c == '\\') c = '/';
    for (const WString& path : {DepsDir() + W(DEPS_HOST_PLUGIN_FILE), slashed}) {
        SCOPED_TRACE(U8(path.c_str()));
        Catalogue(path);
        IDepsCalc* calc = Calc();
        ASSERT_NE(calc, nullptr);
        EXPECT_EQ(calc->Scale(5), 136) << "both helpers' code runs";
        EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
        EXPECT_EQ(Journal(), (Lines{"deps_plugin:startup", "deps_plugin:shutdown", "deps_plugin:unloaded"}));
        ASSERT_EQ(list->RemovePlugin(DEPS_PLUGIN_NAME), 0);
    }
}
#endif

TEST_F(PluginDepsTest, WithoutItsLibraryNothingIsLoadedUntilTheLibraryIsBack) {
    const WString path = CopyWithoutHelper();
    Catalogue(path);
    EXPECT_EQ(Calc(), nullptr);
    EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1);
    // Not even its static constructors ran, and no entry was made.
    EXPECT_EQ(Journal(), Lines{});
    EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
    EXPECT_EQ(Journal(), Lines{});

    // The same catalogue record now loads it from the start: the copy finds
    // the helper beside itself, not in the build's folder.
    RestoreHelper();
    IDepsCalc* calc = Calc();
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->Scale(2), 15);
    EXPECT_EQ(Journal(), (Lines{"deps_plugin:startup"}));
    EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
    EXPECT_EQ(Journal(), (Lines{"deps_plugin:shutdown", "deps_plugin:unloaded"}));
}

}  // namespace
}  // namespace test
