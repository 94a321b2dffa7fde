// Plug-ins loaded on demand, started, shut down and unloaded, through real
// test plug-ins that report to a probe registered in the core.
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/MessageLoop.h"
#include "support/PluginFixture.h"

namespace test {
namespace {

TEST_F(PluginMagrTest, FirstQueryLoadsThePluginAndTheSecondFindsItRegistered) {
    Catalogue("tp_registers");
    void* first = Query("tp_registers");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, probe.PublishedBy("tp_registers"));
    EXPECT_EQ(Journal(), Lines{"tp_registers:startup"});

    // The registry answers now; the catalogue is not needed any more.
    EXPECT_EQ(list->RemovePlugin(IAPP_TEXT("tp_registers")), 0);
    EXPECT_EQ(Query("tp_registers"), first);
    EXPECT_EQ(Journal(), Lines{});
}

TEST_F(PluginMagrTest, PluginThatRegistersNothingStaysLoadedAndStartsOnce) {
    Catalogue("tp_silent");
    EXPECT_EQ(Query("tp_silent"), nullptr);
    EXPECT_EQ(Journal(), Lines{"tp_silent:startup"});
    EXPECT_EQ(Query("tp_silent"), nullptr);
    EXPECT_EQ(Load("tp_silent"), 0) << "it is loaded under its path";
    EXPECT_EQ(Journal(), Lines{}) << "not started again";
    module.Destroy();
    EXPECT_EQ(Journal(), (Lines{"tp_silent:shutdown", "tp_silent:unloaded"}));
}

TEST_F(PluginMagrTest, FailedStartLeavesNothingLoadedAndIsTriedAgain) {
    Catalogue("tp_fails");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Query("tp_fails"), nullptr);
        EXPECT_EQ(Journal(), (Lines{"tp_fails:startup", "tp_fails:shutdown", "tp_fails:unloaded"}))
            << "attempt " << attempt;
    }
    EXPECT_EQ(Load("tp_fails"), -1);
    EXPECT_EQ(Journal(), (Lines{"tp_fails:startup", "tp_fails:shutdown", "tp_fails:unloaded"}));
    module.Destroy();
    EXPECT_EQ(Journal(), Lines{}) << "nothing was left to shut down";
}

// Without Dll_Startup the plug-in never sees the core, so the test hands it
// the probe through a reference of its own; when that is dropped the library
// goes, which shows the core kept none.
TEST_F(PluginMagrTest, LibraryWithoutStartupIsFreedAtOnceAndNeverShutDown) {
    const WString path = PluginPath("tp_nostartup");
    platform::Library own(platform::OpenLibrary(path.c_str()));
    ASSERT_TRUE(own);
    auto useProbe = reinterpret_cast<UseProbeFn>(own.Symbol(TEST_USE_PROBE_EXPORT));
    ASSERT_NE(useProbe, nullptr);
    useProbe(&probe);

    EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1);
    EXPECT_EQ(Journal(), Lines{}) << "Dll_Shutdown is not called";
    own.Reset();
    EXPECT_EQ(Journal(), Lines{"tp_nostartup:unloaded"});
    module.Destroy();
    EXPECT_EQ(Journal(), Lines{});
}

TEST_F(PluginMagrTest, LibraryWithoutShutdownIsJustFreed) {
    ASSERT_EQ(Load("tp_noshutdown"), 0);
    EXPECT_EQ(Journal(), Lines{"tp_noshutdown:startup"});
    EXPECT_EQ(Unload("tp_noshutdown"), 0);
    EXPECT_EQ(Journal(), Lines{"tp_noshutdown:unloaded"});
}

TEST_F(PluginMagrTest, RefusedAndEmptyArguments) {
    const WString missing = PluginPath("tp_no_such_plugin");
    const struct {
        const char* what;
        int32_t result;
        int32_t expected;
    } cases[] = {
        {"load null", magr->LoadPlugin(nullptr), -1},
        {"load empty", magr->LoadPlugin(IAPP_TEXT("")), -1},
        {"load missing file", magr->LoadPlugin(missing.c_str()), -1},
        {"unload null", magr->UnloadPlugin(nullptr), -1},
        {"unload empty", magr->UnloadPlugin(IAPP_TEXT("")), -1},
        {"unload never loaded", magr->UnloadPlugin(missing.c_str()), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(Journal(), Lines{});
}

TEST_F(PluginMagrTest, OnePathLoadsOnceAndUnloadsOnce) {
    EXPECT_EQ(Load("tp_silent"), 0);
    EXPECT_EQ(Load("tp_silent"), 0);
    EXPECT_EQ(Journal(), Lines{"tp_silent:startup"});
    EXPECT_EQ(Unload("tp_silent"), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_silent:shutdown", "tp_silent:unloaded"}));
    EXPECT_EQ(Unload("tp_silent"), 0);
    EXPECT_EQ(Journal(), Lines{});
}

// The system counts references to one library; the manager keeps one entry
// per path string.
TEST_F(PluginMagrTest, TwoSpellingsOfOnePathAreTwoPlugins) {
    const WString plain = PluginPath("tp_silent");
    const WString dotted = PluginPath("./tp_silent");
    ASSERT_NE(plain, dotted);
    EXPECT_EQ(magr->LoadPlugin(plain.c_str()), 0);
    EXPECT_EQ(magr->LoadPlugin(dotted.c_str()), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_silent:startup", "tp_silent:startup"}));
    EXPECT_EQ(magr->UnloadPlugin(dotted.c_str()), 0);
    EXPECT_EQ(Journal(), Lines{"tp_silent:shutdown"}) << "the other entry still holds it";
    EXPECT_EQ(magr->UnloadPlugin(plain.c_str()), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_silent:shutdown", "tp_silent:unloaded"}));
}

TEST_F(PluginMagrTest, DestroyShutsDownInAscendingPathOrder) {
    for (const char* p : {"tp_b", "tp_a", "tp_C"}) ASSERT_EQ(Load(p), 0) << p;
    EXPECT_EQ(Journal(), (Lines{"tp_b:startup", "tp_a:startup", "tp_C:startup"}));
    module.Destroy();
    EXPECT_EQ(Journal(), (Lines{"tp_C:shutdown", "tp_C:unloaded", "tp_a:shutdown", "tp_a:unloaded",
                                "tp_b:shutdown", "tp_b:unloaded"}));
    module.Destroy();
    EXPECT_EQ(Journal(), Lines{}) << "a second call calls nobody";
}

// The chain sorts first; its Dll_Shutdown unloads one that is still loaded
// and loads a new one, which is shut down before Destroy returns.
TEST_F(PluginMagrTest, ShutdownMayUnloadAndLoadOthers) {
    probe.Set("tp_A_chain", "unload", PluginPath("tp_b"));
    probe.Set("tp_A_chain", "load", PluginPath("tp_C"));
    ASSERT_EQ(Load("tp_A_chain"), 0);
    ASSERT_EQ(Load("tp_b"), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_A_chain:startup", "tp_b:startup"}));
    module.Destroy();
    // A library let go while a Dll_Shutdown runs is freed once that call has
    // returned: it might be the one whose code called in.
    EXPECT_EQ(Journal(), (Lines{"tp_A_chain:shutdown", "tp_b:shutdown", "tp_A_chain:unload=0", "tp_C:startup",
                                "tp_A_chain:load=0", "tp_b:unloaded", "tp_A_chain:unloaded", "tp_C:shutdown",
                                "tp_C:unloaded"}));
    module.Destroy();
    EXPECT_EQ(Journal(), Lines{});
}

TEST_F(PluginMagrTest, DestroyDropsEveryListenerBeforeTheFirstShutdown) {
    JournalListener host("L", &probe);
    ASSERT_EQ(events()->Subscribe(0, &host), 0);
    ASSERT_EQ(Load("tp_listens"), 0);
    Catalogue("tp_registers");
    ASSERT_NE(Query("tp_registers"), nullptr);
    EXPECT_EQ(Journal(), (Lines{"tp_listens:startup", "tp_listens:subscribe=0", "tp_registers:startup",
                                "L:event=1 tp_registers", "tp_listens:event=1"}));

    module.Destroy();
    // The plug-in's listener hears event 0 while its code is loaded, and its
    // own withdrawal finds nothing left to take off.
    EXPECT_EQ(Journal(), (Lines{"L:event=0", "tp_listens:event=0", "tp_listens:shutdown",
                                "tp_listens:unsubscribe=-1", "tp_listens:unloaded", "tp_registers:shutdown",
                                "tp_registers:unloaded"}));
    module.Destroy();
    EXPECT_EQ(core()->FireEvent(60, 0, 0, 1), 0);
    EXPECT_EQ(Journal(), Lines{}) << "nobody is left to call";

    // The plug-in withdrew its name on the way out: asking loads it again.
    void* again = Query("tp_registers");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, probe.PublishedBy("tp_registers"));
    EXPECT_EQ(Journal(), Lines{"tp_registers:startup"});
}

TEST_F(PluginMagrTest, PluginWithdrawsItsOwnListenerWhenUnloadedAlone) {
    ASSERT_EQ(Load("tp_listens"), 0);
    EXPECT_EQ(Unload("tp_listens"), 0);
    EXPECT_EQ(core()->FireEvent(61, 0, 0, 1), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_listens:startup", "tp_listens:subscribe=0", "tp_listens:shutdown",
                                "tp_listens:unsubscribe=0", "tp_listens:unloaded"}));
}

#if defined(_WIN32)
// On Windows the core holds itself while plug-ins are loaded: its unload
// would run their Dll_Shutdown under the loader lock, where joining a thread
// never returns. A bare FreeLibrary only drops the host's reference; the
// core goes once the last plug-in is let go.
bool CoreStillLoaded() { return ::GetModuleHandleW(L"AppCore.dll") != nullptr; }

TEST_F(PluginMagrTest, ModuleUnloadWhilePluginsAreLoadedKeepsTheCore) {
    JournalListener host("L", &probe);
    ASSERT_EQ(events()->Subscribe(2, &host), 0);
    ASSERT_EQ(Load("tp_listens"), 0);
    Journal();
    module.Unload();
    EXPECT_TRUE(CoreStillLoaded());
    EXPECT_EQ(Journal(), Lines{}) << "nothing runs under the loader lock";
    // The pointers stay good while the core does; the plug-in can still be
    // let go, and the core then stays until the process ends.
    EXPECT_EQ(magr->UnloadPlugin(PluginPath("tp_listens").c_str()), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_listens:shutdown", "tp_listens:unsubscribe=0", "tp_listens:unloaded"}));
    EXPECT_TRUE(CoreStillLoaded());
}

// A tidy host: Instance_DestroyIAppCore gives every hold back, so that the
// host's unload right after destroys the core there and then.
TEST_F(PluginMagrTest, DestroyThenUnloadStillUnloadsAtOnce) {
    ASSERT_EQ(Load("tp_listens"), 0);
    ASSERT_EQ(Load("tp_a"), 0);
    EXPECT_EQ(Unload("tp_a"), 0);
    module.Destroy();
    module.Unload();
    EXPECT_FALSE(CoreStillLoaded());
}
#else
// Unloading the core without Destroy: the withdrawals of its three services
// come first, then event 0, and only then the plug-ins go.
TEST_F(PluginMagrTest, ModuleUnloadWithdrawsServicesThenDropsListenersThenShutsDown) {
    JournalListener host("L", &probe);
    ASSERT_EQ(events()->Subscribe(2, &host), 0);
    ASSERT_EQ(Load("tp_listens"), 0);
    Catalogue("tp_registers");
    ASSERT_NE(Query("tp_registers"), nullptr);
    Journal();
    module.Unload();
    Lines journal = Journal();
    // glibc defers a dlclose made while another dlclose runs its destructors,
    // so here the libraries may go only after the last Dll_Shutdown.
    Lines unloaded;
    for (auto it = journal.begin(); it != journal.end();) {
        if (it->find(":unloaded") == std::string::npos) {
            ++it;
            continue;
        }
        const std::string plugin = it->substr(0, it->find(':'));
        EXPECT_NE(std::find(journal.begin(), it, plugin + ":shutdown"), it)
            << "unloaded before its shutdown: " << plugin;
        unloaded.push_back(*it);
        it = journal.erase(it);
    }
    EXPECT_EQ(journal, (Lines{"L:event=2 core_pluginmagr", "tp_listens:event=2", "L:event=2 core_pluginlst",
                              "tp_listens:event=2", "L:event=2 core_eventmagr", "tp_listens:event=2", "L:event=0",
                              "tp_listens:event=0", "tp_listens:shutdown", "tp_registers:shutdown"}));
    std::sort(unloaded.begin(), unloaded.end());
    EXPECT_EQ(unloaded, (Lines{"tp_listens:unloaded", "tp_registers:unloaded"}));
}

#endif

#if !defined(_WIN32)
// Unloading the core without Destroy while a plug-in kept the services it
// got, uses them in its Dll_Shutdown and has a worker posting until then:
// the services still answer and the posts are refused, not lost in freed
// memory.
TEST_F(PluginMagrTest, BareUnloadKeepsTheServicesAliveForEveryShutdown) {
    Catalogue("tp_tidy");
    ASSERT_EQ(Load("tp_tidy"), 0);
    platform::PumpFor(50);
    module.Unload();
    Lines journal = Journal();
    journal.erase(std::remove(journal.begin(), journal.end(), "tp_tidy:event=90"), journal.end());
    EXPECT_EQ(journal, (Lines{"tp_tidy:startup", "tp_tidy:subscribe=0", "tp_tidy:event=2", "tp_tidy:event=2",
                              "tp_tidy:event=2", "tp_tidy:event=0", "tp_tidy:shutdown", "tp_tidy:poster-joined",
                              "tp_tidy:kept-unsubscribe=-1", "tp_tidy:kept-find=0", "tp_tidy:kept-fire=0",
                              "tp_tidy:unloaded"}));
}
#endif

// The process exits without Destroy: every Dll_Shutdown runs while its
// plug-in is whole (its worker joined before its static objects go), or, on
// Windows, where the plug-ins are detached before the core, none runs at
// all; never a crash or a hang.
void ExitWithALoadedPlugin(CoreModule& module, Probe& probe, IPluginMagr* magr, const char* plugin) {
    (void)module;
    if (magr->LoadPlugin(PluginPath(plugin).c_str()) != 0) _Exit(5);
    probe.echo = true;
    exit(0);
}

TEST_F(PluginMagrTest, ProcessExitWithoutDestroyShutsDownWhilePluginsAreWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(_WIN32)
    // A plug-in without threads: one that Windows kills while it holds the
    // heap's lock would hang any allocation in the detach that follows.
    EXPECT_EXIT(ExitWithALoadedPlugin(module, probe, magr, "tp_listens"), ::testing::ExitedWithCode(0),
                "^tp_listens:unloaded $");
#else
    EXPECT_EXIT(ExitWithALoadedPlugin(module, probe, magr, "tp_tidy"), ::testing::ExitedWithCode(0),
                "tp_tidy:event=0 tp_tidy:shutdown tp_tidy:poster-joined .*tp_tidy:unloaded");
#endif
}

// What a plug-in leaves behind goes with its library: the core withdraws
// the entry (announced as left behind) and takes the listener off, so that
// nobody reaches the freed image afterwards.
TEST_F(PluginMagrTest, EntryAndListenerLeftBehindGoWithTheLibrary) {
    JournalListener host("L", &probe);
    ASSERT_EQ(events()->Subscribe(0, &host), 0);
    Catalogue("tp_leaky");
    ASSERT_NE(Query("tp_leaky"), nullptr);
    EXPECT_EQ(Journal(), (Lines{"tp_leaky:startup", "L:event=1 tp_leaky", "tp_leaky:subscribe=0"}));
    EXPECT_EQ(Unload("tp_leaky"), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_leaky:shutdown", "L:event=2 tp_leaky left-behind", "tp_leaky:unloaded"}));
    EXPECT_EQ(core()->FireEvent(60, 0, 0, 1), 0);
    EXPECT_EQ(Journal(), Lines{"L:event=60"}) << "its listener is gone";
    ASSERT_NE(Query("tp_leaky"), nullptr) << "asking loads it afresh";
    EXPECT_EQ(Journal(), (Lines{"tp_leaky:startup", "L:event=1 tp_leaky", "tp_leaky:subscribe=0"}));
    events()->Unsubscribe(&host);
}

TEST_F(PluginMagrTest, FailedStartLeavesNoEntryOrListenerBehind) {
    JournalListener host("L", &probe);
    ASSERT_EQ(events()->Subscribe(0, &host), 0);
    Catalogue("tp_leaky_fails");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Query("tp_leaky_fails"), nullptr) << "never a pointer into the freed image";
        EXPECT_EQ(Journal(), (Lines{"tp_leaky_fails:startup", "L:event=1 tp_leaky_fails", "tp_leaky_fails:subscribe=0",
                                    "tp_leaky_fails:shutdown", "L:event=2 tp_leaky_fails left-behind",
                                    "tp_leaky_fails:unloaded"}))
            << "attempt " << attempt;
    }
    EXPECT_EQ(core()->FireEvent(61, 0, 0, 1), 0);
    EXPECT_EQ(Journal(), Lines{"L:event=61"});
    events()->Unsubscribe(&host);
}

// A plug-in that unloads itself from its own listener or completion
// callback goes on running its code after the call returns: its library is
// freed only once the delivery or the callback is over.
TEST_F(PluginMagrTest, PluginUnloadingItselfIsFreedOnlyOnceItsCodeHasReturned) {
    probe.Set("tp_selfunload", "self", PluginPath("tp_selfunload"));
    ASSERT_EQ(Load("tp_selfunload"), 0);
    EXPECT_EQ(core()->FireEvent(95, 0, 0, 1), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_selfunload:startup", "tp_selfunload:shutdown", "tp_selfunload:listener-unload=0",
                                "tp_selfunload:unloaded"}));

    ASSERT_EQ(Load("tp_selfunload"), 0);
    EXPECT_EQ(core()->FireEvent(96, 0, 0, 1), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Lines journal;
    while (std::chrono::steady_clock::now() < deadline &&
           std::find(journal.begin(), journal.end(), "tp_selfunload:unloaded") == journal.end()) {
        platform::PumpFor(20);
        for (auto& line : Journal()) journal.push_back(line);
    }
    EXPECT_EQ(journal, (Lines{"tp_selfunload:startup", "tp_selfunload:post=0", "tp_selfunload:shutdown",
                              "tp_selfunload:callback-unload=0", "tp_selfunload:unloaded"}));
}

// A plug-in that asks for its own name while it starts, before it has
// registered it, gets -1 instead of loading itself again without end.
TEST_F(PluginMagrTest, PluginStillStartingIsNotLoadedAgain) {
    Catalogue("tp_selfquery");
    probe.Set("tp_selfquery", "self", PluginPath("tp_selfquery"));
    void* provided = Query("tp_selfquery");
    ASSERT_NE(provided, nullptr);
    EXPECT_EQ(provided, probe.PublishedBy("tp_selfquery"));
    EXPECT_EQ(Journal(),
              (Lines{"tp_selfquery:startup", "tp_selfquery:query-self=-1", "tp_selfquery:load-self=-1"}));
    module.Destroy();
    EXPECT_EQ(Journal(), (Lines{"tp_selfquery:shutdown", "tp_selfquery:unloaded"})) << "loaded once";
}

// The start is slowed down so that the second thread asks while the first
// is still loading.
TEST_F(PluginMagrTest, TwoThreadsAskingForOneUnregisteredNameLoadItsPluginOnce) {
    Catalogue("tp_registers");
    probe.startupDelayMs = 50;
    for (int round = 0; round < 5; ++round) {
        std::atomic<int> ready{0};
        void* got[2] = {nullptr, nullptr};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                got[t] = Query("tp_registers");
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_NE(got[0], nullptr) << "round " << round;
        EXPECT_EQ(got[0], got[1]) << "round " << round;
        EXPECT_EQ(Journal(), Lines{"tp_registers:startup"}) << "round " << round;
        module.Destroy();
        EXPECT_EQ(Journal(), (Lines{"tp_registers:shutdown", "tp_registers:unloaded"})) << "round " << round;
    }
}

}  // namespace
}  // namespace test
