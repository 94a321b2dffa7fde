// The host library on its own: the loader of the core module and its
// messages, plug-ins' file names and records, the names events 1 and 2
// carry, catalogue files, and a plug-in's library with its entry points.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "IEvent.h"
#include "host/Catalogue.h"
#include "host/CoreModule.h"
#include "host/FileSystem.h"
#include "host/Plugin.h"
#include "host/PluginLibrary.h"
#include "support/CoreModule.h"

namespace {

using namespace IAPP_interface;
using appcore::host::CoreModule;
using appcore::host::PluginLibrary;
using test::PluginPath;
using test::U8;
using test::W;
using test::WString;

// Where the message names the file: as the user gave it, in quotes.
std::string Shown(const WString& path) { return "\"" + U8(path.c_str()) + "\""; }

TEST(HostPluginTest, AFileNameIsTheBaseNameWithThisPlatformsSuffix) {
#if defined(_WIN32)
    EXPECT_EQ(appcore::host::PluginFileName(W("tp_silent")), W("tp_silent.dll"));
#else
    EXPECT_EQ(appcore::host::PluginFileName(W("tp_silent")), W("tp_silent.so"));
#endif
}

TEST(HostPluginTest, ARecordTakesWhatFitsWithItsNulAndRefusesTheRest) {
    // The longest texts a record takes: one character more in either is refused below.
    const std::string name64(64, 'n'), path1024(1024, 'p');
    PluginInfo info;
    std::string error;
    ASSERT_TRUE(appcore::host::MakePluginInfo(name64, path1024, &info, &error)) << error;
    EXPECT_EQ(WString(info.name), W(name64));
    EXPECT_EQ(WString(info.path), W(path1024));
    // A name or path that ran over into the reserved bytes would leave letters here.
    for (uint8_t byte : info.reserved) EXPECT_EQ(byte, 0);

    PluginInfo untouched;
    // A marker that shows whether a refused call wrote to the record.
    untouched.name[0] = 'x';
    EXPECT_FALSE(appcore::host::MakePluginInfo(name64 + "n", "a", &untouched, &error));
    EXPECT_EQ(error, "the name \"" + name64 + "n\" is too long for a record");
    EXPECT_EQ(untouched.name[0], 'x');
    // Here the name fits and the path does not. A name copied before the path was checked would
    // turn the marker into 'a'.
    EXPECT_FALSE(appcore::host::MakePluginInfo("a", path1024 + "p", &untouched, &error));
    EXPECT_EQ(error, "the path \"" + path1024 + "p\" is too long for a record");
    EXPECT_EQ(untouched.name[0], 'x');
}

TEST(HostPluginTest, AnEventNameIsReadForRegistrationsAndWithdrawalsOnly) {
    const WString name = W("svc");
    const uintptr_t p2 = reinterpret_cast<uintptr_t>(name.c_str());
    EXPECT_EQ(appcore::host::EventName(IAPP_EVENT_REGISTERED, p2), "svc");
    EXPECT_EQ(appcore::host::EventName(IAPP_EVENT_UNREGISTERED, p2), "svc");
    // An event without a name gives an empty string; the null pointer must not be read.
    EXPECT_EQ(appcore::host::EventName(IAPP_EVENT_REGISTERED, 0), "");
    // p2 still points to a readable name, so the empty result comes from the event's id alone.
    EXPECT_EQ(appcore::host::EventName(IAPP_EVENT_UNSUBSCRIBED, p2), "");
    EXPECT_EQ(appcore::host::EventName(100, p2), "");
}

// The reader that appcore uses: valid lines become entries that fit a
// record, with relative paths taken from the file's folder; every other line
// is a problem with its number, and the read goes on past it.
TEST(HostCatalogueTest, AFileGivesItsEntriesAndEveryBadLineWithItsNumber) {
    const WString folder = appcore::host::TempDirectory();
    const WString file = folder + W("host_catalogue_test.catalogue");
    const WString absolute = appcore::host::AbsolutePath(folder + W("elsewhere.plugin"));
    const std::string text = "\xEF\xBB\xBF# a comment\n"
                             "near = near.plugin\r\n"
                             "\n"
                             "far =  " + U8(absolute.c_str()) + "  \n"
                             "no equals sign\n"
                             "near = again.plugin\n"
                             " = nameless.plugin\n"
                             "bad = \xFF.plugin\n"
                             "too_long_" + std::string(64, 'n') + " = long.plugin\n";
    ASSERT_TRUE(appcore::host::WriteFile(file, text));
    appcore::host::Catalogue catalogue;
    std::string error;
    const bool read = appcore::host::ReadCatalogue(file, &catalogue, &error);
    appcore::host::RemoveFile(file);
    ASSERT_TRUE(read) << error;

    ASSERT_EQ(catalogue.entries.size(), 2u);
    EXPECT_EQ(catalogue.entries[0].line, 2);
    EXPECT_EQ(catalogue.entries[0].name, "near");
    EXPECT_EQ(catalogue.entries[0].wname, W("near"));
    EXPECT_EQ(catalogue.entries[0].path, appcore::host::AbsolutePath(folder + W("near.plugin")));
    EXPECT_EQ(catalogue.entries[1].line, 4);
    EXPECT_EQ(catalogue.entries[1].path, absolute);
    PluginInfo info;
    EXPECT_TRUE(appcore::host::MakePluginInfo(catalogue.entries[0].wname, catalogue.entries[0].path, &info));

    const std::pair<int, std::string> problems[] = {
        {5, "expected \"name = path\""},
        {6, "the name \"near\" is already given on line 2"},
        {7, "the name before \"=\" is empty"},
        {8, "the line is not valid UTF-8"},
        {9, "the name is 73 UTF-16 code units long, at most 64 are allowed"},
    };
    ASSERT_EQ(catalogue.problems.size(), std::size(problems));
    for (size_t i = 0; i < std::size(problems); ++i) {
        EXPECT_EQ(catalogue.problems[i].line, problems[i].first);
        EXPECT_EQ(catalogue.problems[i].message, problems[i].second);
    }

    appcore::host::Catalogue none;
    EXPECT_FALSE(appcore::host::ReadCatalogue(file, &none, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(none.entries.empty());
}

TEST(HostCoreModuleTest, LoadSaysWhyAFileIsNotTheCore) {
    const WString missing = test::ModulePath("no_such_core_module");
    const WString text = appcore::host::TempDirectory() + W("host_library_test_not_a_library.txt");
    ASSERT_TRUE(appcore::host::WriteFile(text, "not a library\n"));
    const WString plugin = PluginPath("tp_silent");
    struct Case {
        WString path;
        std::string message;
    };
    // Each case gets one step further than the one before: no file, a file that is no library, and
    // a library that loads but lacks the core's two exports.
    const Case cases[] = {
        {missing, "cannot load the core module " + Shown(missing) + ": no such file"},
        {text, Shown(text) + " is not a loadable library: "},
        {plugin, Shown(plugin) +
                     " is not the core module: it does not export Instance_CreateIAppCore and "
                     "Instance_DestroyIAppCore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.path.c_str()));
        CoreModule module;
        std::string error;
        EXPECT_FALSE(module.Load(c.path, &error));
        // Only the start is compared, because the second message goes on after its colon with a
        // reason not fixed here. An error shorter than the expected text fails as well.
        EXPECT_EQ(error.compare(0, c.message.size(), c.message), 0) << error;
        EXPECT_FALSE(module.Loaded());
        EXPECT_EQ(module.Core(), nullptr);
    }
    appcore::host::RemoveFile(text);
}

TEST(HostCoreModuleTest, TheCoreBesideTheProgramLoadsAndGivesItsServices) {
    CoreModule module;
    std::string error;
    ASSERT_TRUE(module.Load(CoreModule::BesideExecutable(), &error)) << error;
    EXPECT_TRUE(module.Loaded());
    ASSERT_NE(module.Core(), nullptr);
    EXPECT_NE(module.Service<IEvent>(IAPP_NAME_EVENTMAGR), nullptr);
    EXPECT_EQ(module.Service<IEvent>(IAPP_TEXT("no_such_service")), nullptr);
    EXPECT_NE(module.Symbol("Instance_CreateIAppCore"), nullptr);
    module.Close();
    EXPECT_FALSE(module.Loaded());
    // After Close the same look-up that succeeded above gives null, so a symbol has to be fetched
    // while the module is loaded.
    EXPECT_EQ(module.Symbol("Instance_CreateIAppCore"), nullptr);
}

// Gives each test a loaded core of its own. The module is a member and the plug-in libraries are
// locals of the test bodies, so a library object is destroyed before the core it was started with.
class HostPluginLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(module.Load(CoreModule::BesideExecutable(), &error)) << error;
    }
    // Asks the core itself, so the tests see what a plug-in's entry points changed there and not
    // just what they returned.
    bool Registered(const char* name) const {
        void* p = nullptr;
        return module.Core()->QueryInterface(W(name).c_str(), &p) == 0;
    }

    CoreModule module;
};

TEST_F(HostPluginLibraryTest, EntryPointsRunAsThePluginManagerRunsThem) {
    PluginLibrary plugin;
    std::string error;
    ASSERT_TRUE(plugin.Open(PluginPath("tp_registers"), &error)) << error;
    EXPECT_TRUE(plugin.HasStartup());
    EXPECT_TRUE(plugin.HasShutdown());
    // Set to the opposite of the expected value, here and before Shutdown, so that the check fails
    // if the call leaves the flag alone.
    bool threw = true;
    EXPECT_EQ(plugin.Startup(module.Core(), &threw), 0);
    EXPECT_FALSE(threw);
    EXPECT_TRUE(Registered("tp_registers"));
    threw = true;
    EXPECT_EQ(plugin.Shutdown(&threw), 0);
    EXPECT_FALSE(threw);
    EXPECT_FALSE(Registered("tp_registers"));
    plugin.Close();
    EXPECT_FALSE(plugin.IsOpen());
    // Closing also forgets the entry points, so HasStartup answers for the library now open, not
    // for the last one.
    EXPECT_FALSE(plugin.HasStartup());
}

TEST_F(HostPluginLibraryTest, AnExceptionOutOfAnEntryPointIsAFailedCall) {
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Open(PluginPath("hard_throws")));
    bool threw = false;
    EXPECT_EQ(plugin.Startup(module.Core(), &threw), -1);
    EXPECT_TRUE(threw);
    // The 1 is the plug-in's own result, its shutdown counter raised from 0, so it shows that the
    // function ran once and that its value came through unchanged. threw is still true from the
    // start-up and has to be cleared by this call.
    EXPECT_EQ(plugin.Shutdown(&threw), 1) << "the entry point after it still runs";
    EXPECT_FALSE(threw);
}

TEST_F(HostPluginLibraryTest, AMissingEntryPointIsAFailedCallWithoutAnException) {
    PluginLibrary plugin;
    // Opening succeeds although the library has no Dll_Startup; the lack shows in HasStartup and
    // in the call.
    ASSERT_TRUE(plugin.Open(PluginPath("tp_nostartup")));
    EXPECT_FALSE(plugin.HasStartup());
    bool threw = true;
    // The result is -1 as for an entry point that throws, and the flag tells the two apart.
    EXPECT_EQ(plugin.Startup(module.Core(), &threw), -1);
    EXPECT_FALSE(threw);
}

TEST_F(HostPluginLibraryTest, WhatDoesNotLoadGivesTheSystemsReason) {
    PluginLibrary plugin;
    std::string error;
    EXPECT_FALSE(plugin.Open(test::ModulePath("no_such_plugin_library"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(plugin.IsOpen());
    // Starting a library that did not open is a failed call too, and the flag may be left out.
    EXPECT_EQ(plugin.Startup(module.Core()), -1);
}

}  // namespace
