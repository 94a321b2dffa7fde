// Plug-ins loaded on demand, started, shut down and unloaded, through real
// test plug-ins that report to a probe registered in the core.
#include <stdlib.h>
#include <time.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <stdexcept>

#include "host/MessageLoop.h"
#include "support/PluginFixture.h"
#include "support/Watchdog.h"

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

// Whether the system has the library's image mapped, asked without keeping
// a reference.
bool Mapped(const WString& path) {
#if defined(_WIN32)
    return ::GetModuleHandleW(path.c_str()) != nullptr;
#else
    void* handle = dlopen(U8(path.c_str()).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
#endif
}

// Unloads a plug-in from the host's own listener: the library waits to be
// unmapped until the delivery has returned. Meanwhile a load of the path
// takes the waiting image back, and a second unload lets it wait again.
class UnloadsFromTheHostsListener : public IEventListener {
public:
    UnloadsFromTheHostsListener(IPluginMagr* magr, const WString& path, Probe* probe)
        : m_pMagr(magr), m_Path(path), m_pProbe(probe) {}
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        if (id != 63) return;
        m_pProbe->Add("L:unload=" + std::to_string(m_pMagr->UnloadPlugin(m_Path.c_str())));
        mappedWhileUnmapping = Mapped(m_Path);
        m_pProbe->Add("L:unload-again=" + std::to_string(m_pMagr->UnloadPlugin(m_Path.c_str())));
        m_pProbe->Add("L:load=" + std::to_string(m_pMagr->LoadPlugin(m_Path.c_str())));
        m_pProbe->Add("L:unload-taken-back=" + std::to_string(m_pMagr->UnloadPlugin(m_Path.c_str())));
        mappedWhileUnmappingAgain = Mapped(m_Path);
    }
    bool mappedWhileUnmapping = false, mappedWhileUnmappingAgain = false;

private:
    IPluginMagr* m_pMagr;
    WString m_Path;
    Probe* m_pProbe;
};

// One plug-in's life, stage by stage, as a host sees it: starting, running,
// stopping, unmapping, gone. At each stage another thread's LoadPlugin of
// the path, the results of LoadPlugin and UnloadPlugin, the events heard,
// and whether the image is mapped.
TEST_F(PluginMagrTest, APluginsLifeStageByStageAsTheHostSeesIt) {
    const WString path = PluginPath("tp_registers");
    JournalListener host("L", &probe);
    ASSERT_EQ(events()->Subscribe(0, &host), 0);
    EXPECT_FALSE(Mapped(path)) << "not loaded yet";

    // Starting: mapped; the starting thread's own load and unload of the path
    // are refused and ignored; another thread's load waits for the start's
    // end and shares its result.
    std::atomic<int32_t> other{-2};
    std::atomic<bool> otherReturned{false};
    std::thread otherThread;
    auto otherLoads = [&] {
        otherThread = std::thread([&] {
            other = magr->LoadPlugin(path.c_str());
            otherReturned = true;
        });
    };
    bool mappedWhileStarting = false, waitedForTheStart = false;
    int32_t ownLoad = 0, ownUnload = -1;
    probe.onCalled = [&](const std::string&, const std::string& what) {
        if (what != "startup") return;
        mappedWhileStarting = Mapped(path);
        ownLoad = magr->LoadPlugin(path.c_str());
        ownUnload = magr->UnloadPlugin(path.c_str());
        otherLoads();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        waitedForTheStart = !otherReturned;
    };
    EXPECT_EQ(magr->LoadPlugin(path.c_str()), 0);
    probe.onCalled = nullptr;
    otherThread.join();
    EXPECT_TRUE(mappedWhileStarting);
    EXPECT_EQ(ownLoad, -1) << "a start of its own path on its own thread is refused";
    EXPECT_EQ(ownUnload, 0) << "and an unload finds nothing loaded yet";
    EXPECT_TRUE(waitedForTheStart);
    EXPECT_EQ(other.load(), 0) << "the start's result";
    EXPECT_EQ(Journal(), (Lines{"tp_registers:startup", "L:event=1 tp_registers"})) << "started once";

    // Running: a load is 0 at once and starts nothing; the name is there.
    EXPECT_TRUE(Mapped(path));
    EXPECT_EQ(magr->LoadPlugin(path.c_str()), 0);
    EXPECT_NE(Query("tp_registers"), nullptr);
    EXPECT_EQ(Journal(), Lines{});

    // Stopping: mapped; another thread's unload is 0 at once, and its load
    // waits for the shutdown's end and then starts a new life.
    bool mappedWhileStopping = false, waitedForTheShutdown = false;
    std::atomic<int32_t> otherUnload{-2};
    otherReturned = false;
    bool stopped = false;
    probe.onCalled = [&](const std::string&, const std::string& what) {
        if (what != "shutdown" || stopped) return;
        stopped = true;
        mappedWhileStopping = Mapped(path);
        std::thread([&] { otherUnload = magr->UnloadPlugin(path.c_str()); }).join();
        otherLoads();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        waitedForTheShutdown = !otherReturned;
    };
    EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
    otherThread.join();
    probe.onCalled = nullptr;
    EXPECT_TRUE(mappedWhileStopping);
    EXPECT_EQ(otherUnload.load(), 0);
    EXPECT_TRUE(waitedForTheShutdown);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_registers:shutdown", "L:event=2 tp_registers", "tp_registers:unloaded",
                                "tp_registers:startup", "L:event=1 tp_registers"}))
        << "the new life starts once the old one's shutdown has ended and its image has gone";
    EXPECT_TRUE(Mapped(path));

    // Unmapping, then gone: let go from the host's listener, the image stays
    // mapped until the delivery returns; an unload meanwhile finds nothing
    // to shut down, and a load takes the image back: a new start, with no
    // unmapping between the two lives, then let go to wait again.
    UnloadsFromTheHostsListener unloader(magr, path, &probe);
    ASSERT_EQ(events()->Subscribe(1, &unloader), 0);
    EXPECT_EQ(core()->FireEvent(63, 0, 0, 1), 0);
    EXPECT_TRUE(unloader.mappedWhileUnmapping);
    EXPECT_TRUE(unloader.mappedWhileUnmappingAgain);
    EXPECT_EQ(Journal(), (Lines{"L:event=63", "tp_registers:shutdown", "L:event=2 tp_registers", "L:unload=0",
                                "L:unload-again=0", "tp_registers:startup", "L:event=1 tp_registers", "L:load=0",
                                "tp_registers:shutdown", "L:event=2 tp_registers", "L:unload-taken-back=0",
                                "tp_registers:unloaded"}))
        << "unmapped once, after the delivery";
    EXPECT_FALSE(Mapped(path)) << "gone";
    EXPECT_EQ(Query("tp_registers"), nullptr);
    events()->Unsubscribe(&unloader);
    events()->Unsubscribe(&host);
}

// What the core sweeps when a library leaves: its image's range holds the
// library's code, and no other library's or the program's.
TEST(LibraryImageRangeTest, HoldsTheImageAndNothingElse) {
    platform::Library first(platform::OpenLibrary(PluginPath("tp_nostartup").c_str()));
    platform::Library second(platform::OpenLibrary(PluginPath("tp_noshutdown").c_str()));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    uintptr_t b1 = 0, e1 = 0, b2 = 0, e2 = 0;
    ASSERT_TRUE(platform::LibraryImageRange(first.Get(), &b1, &e1));
    ASSERT_TRUE(platform::LibraryImageRange(second.Get(), &b2, &e2));
    const uintptr_t code = reinterpret_cast<uintptr_t>(first.Symbol(TEST_USE_PROBE_EXPORT));
    EXPECT_TRUE(code >= b1 && code < e1);
    EXPECT_TRUE(e1 <= b2 || e2 <= b1) << "two images never overlap";
    const uintptr_t own = reinterpret_cast<uintptr_t>(&platform::LibraryImageRange);
    EXPECT_FALSE(own >= b1 && own < e1);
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
// holds go back only on the way out of Instance_DestroyIAppCore, where no
// instruction of the core runs after them.
bool CoreStillLoaded() { return ::GetModuleHandleW(L"AppCore.dll") != nullptr; }

TEST_F(PluginMagrTest, ModuleUnloadWhilePluginsAreLoadedKeepsTheCore) {
    JournalListener host("L", &probe);
    ASSERT_EQ(events()->Subscribe(2, &host), 0);
    ASSERT_EQ(Load("tp_listens"), 0);
    probe.Set("tp_selfunload", "self", PluginPath("tp_selfunload"));
    ASSERT_EQ(Load("tp_selfunload"), 0);
    Journal();
    IAppCore* const kept = core();
    const auto destroy = reinterpret_cast<IAPP_interface::DestroyIAppCoreFn>(module.Symbol("Instance_DestroyIAppCore"));
    ASSERT_NE(destroy, nullptr);
    module.Unload();
    EXPECT_TRUE(CoreStillLoaded());
    EXPECT_EQ(Journal(), Lines{}) << "nothing runs under the loader lock";
    // The core stays while its window ticks. A plug-in that lets itself go
    // from a posted event's callback leaves its hold for the destroy.
    EXPECT_EQ(kept->FireEvent(96, 0, 0, 1), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Lines journal;
    while (std::chrono::steady_clock::now() < deadline &&
           std::find(journal.begin(), journal.end(), "tp_selfunload:unloaded") == journal.end()) {
        appcore::host::PumpFor(20);
        for (auto& line : Journal())
            if (line.rfind("tp_selfunload:", 0) == 0) journal.push_back(line);
    }
    EXPECT_EQ(journal, (Lines{"tp_selfunload:post=0", "tp_selfunload:shutdown", "tp_selfunload:callback-unload=0",
                              "tp_selfunload:unloaded"}));
    EXPECT_TRUE(CoreStillLoaded());
    destroy();
    EXPECT_FALSE(CoreStillLoaded()) << "the destroy gave every hold back on its way out";
    Lines rest = Journal();
    EXPECT_NE(std::find(rest.begin(), rest.end(), "tp_listens:shutdown"), rest.end());
}

// What a host can rely on: a bare unload with plug-ins loaded, then
// Instance_DestroyIAppCore from the loading thread or another: every
// Dll_Shutdown runs, in path order, while the core is loaded; the module
// is gone once the call has returned, and the process goes on. Twice over,
// with the core loaded anew each time, and a last load that gets a new core.
TEST_F(PluginMagrTest, BareUnloadThenDestroyShutsEveryPluginDownAndTheCoreLeavesAfterTheCall) {
    const struct {
        const char* name;
        bool otherThread;
    } cases[] = {{"from the loading thread", false}, {"from another thread", true}};
    for (const auto& c : cases) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            if (round > 0 || &c != &cases[0]) {
                ASSERT_TRUE(module.Load());
                void* old = nullptr;
                EXPECT_EQ(core()->QueryInterface(TEST_PROBE_NAME, &old), -1) << "a new core";
                ASSERT_NE(core()->RegisterInterface(TEST_PROBE_NAME, static_cast<IProbe*>(&probe)), nullptr);
                magr = module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
                ASSERT_NE(magr, nullptr);
            }
            for (const char* plugin : {"tp_b", "tp_worker", "tp_a", "tp_C"}) ASSERT_EQ(Load(plugin), 0) << plugin;
            Journal();
            const auto destroy =
                reinterpret_cast<IAPP_interface::DestroyIAppCoreFn>(module.Symbol("Instance_DestroyIAppCore"));
            ASSERT_NE(destroy, nullptr);
            module.Unload();
            EXPECT_TRUE(CoreStillLoaded()) << "the plug-ins hold it";
            bool loadedInShutdown = true;
            probe.onCalled = [&](const std::string&, const std::string& what) {
                if (what == "shutdown") loadedInShutdown = loadedInShutdown && CoreStillLoaded();
            };
            if (c.otherThread) {
                std::thread(destroy).join();
            } else {
                destroy();
            }
            probe.onCalled = nullptr;
            EXPECT_FALSE(CoreStillLoaded()) << "gone once the call has returned";
            EXPECT_TRUE(loadedInShutdown);
            Lines ends;
            for (const std::string& line : Journal()) {
                const std::string what = line.substr(line.find(':') + 1);
                if (what == "shutdown" || what == "unloaded") ends.push_back(line);
            }
            EXPECT_EQ(ends, (Lines{"tp_C:shutdown", "tp_C:unloaded", "tp_a:shutdown", "tp_a:unloaded",
                                   "tp_b:shutdown", "tp_b:unloaded", "tp_worker:shutdown", "tp_worker:unloaded"}));
            appcore::host::PumpFor(20);
        }
    }
    ASSERT_TRUE(module.Load());
    void* old = nullptr;
    EXPECT_EQ(core()->QueryInterface(TEST_PROBE_NAME, &old), -1) << "a new core";
    ASSERT_NE(core()->RegisterInterface(TEST_PROBE_NAME, static_cast<IProbe*>(&probe)), nullptr);
    EXPECT_EQ(module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR)->LoadPlugin(PluginPath("tp_a").c_str()), 0);
    module.Destroy();
    EXPECT_EQ(Journal(), (Lines{"tp_a:startup", "tp_a:shutdown", "tp_a:unloaded"}));
}

// A hold lasts until the host's next Instance_DestroyIAppCore, even once
// its plug-in has gone (itself, from a listener of a plug-in, or through the
// host's UnloadPlugin): it may be the last reference to the core, and the
// thread that let the plug-in go is on its way back through the core's
// code. So a bare unload after plug-ins came and went leaves the core until
// that call, which ends it on its way out; the next load gets a new one.
TEST_F(PluginMagrTest, BareUnloadAfterPluginsCameAndWentLeavesTheCoreUntilTheDestroy) {
    probe.Set("tp_selfunload", "self", PluginPath("tp_selfunload"));
    ASSERT_EQ(Load("tp_listens"), 0);
    ASSERT_EQ(Load("tp_selfunload"), 0);
    ASSERT_EQ(Load("tp_fails"), -1);
    EXPECT_EQ(Unload("tp_listens"), 0);
    EXPECT_EQ(core()->FireEvent(95, 0, 0, 1), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_listens:startup", "tp_listens:subscribe=0", "tp_selfunload:startup",
                                "tp_fails:startup", "tp_fails:shutdown", "tp_fails:unloaded", "tp_listens:shutdown",
                                "tp_listens:unsubscribe=0", "tp_listens:unloaded", "tp_selfunload:shutdown",
                                "tp_selfunload:listener-unload=0", "tp_selfunload:unloaded"}));
    const auto destroy = reinterpret_cast<IAPP_interface::DestroyIAppCoreFn>(module.Symbol("Instance_DestroyIAppCore"));
    ASSERT_NE(destroy, nullptr);
    module.Unload();
    EXPECT_TRUE(CoreStillLoaded());
    destroy();
    EXPECT_FALSE(CoreStillLoaded());
    ASSERT_TRUE(module.Load());
    void* p = nullptr;
    EXPECT_EQ(core()->QueryInterface(TEST_PROBE_NAME, &p), -1) << "a new core, without the old one's registry";
}

// A tidy host: Instance_DestroyIAppCore gives every hold back, so that the
// host's unload right after destroys the core there and then.
TEST_F(PluginMagrTest, DestroyThenUnloadStillUnloadsAtOnce) {
    ASSERT_EQ(Load("tp_listens"), 0);
    ASSERT_EQ(Load("tp_a"), 0);
    EXPECT_EQ(Unload("tp_a"), 0);
    module.Destroy();
    EXPECT_TRUE(CoreStillLoaded()) << "the host's own reference is the last";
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
    appcore::host::PumpFor(50);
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
        appcore::host::PumpFor(20);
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

// The processor time the calling thread has used.
std::chrono::microseconds ThreadCpuTime() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
    auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
#else
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::microseconds(int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000);
#endif
}

// A load of a path whose previous life is still shutting down waits for
// that shutdown to end, asleep, and then starts the plug-in again.
TEST_F(PluginMagrTest, LoadWaitsAsleepForThePathsShutdownToEnd) {
    Signal inShutdown, release;
    probe.onCalled = [&](const std::string&, const std::string& what) {
        if (what == "shutdown" && !release.Raised()) {
            inShutdown.Raise();
            release.Wait();
        }
    };
    struct Forget {
        Probe& probe;
        ~Forget() { probe.onCalled = nullptr; }
    } forget{probe};
    ASSERT_EQ(Load("tp_silent"), 0);
    std::thread unloader([&] { EXPECT_EQ(Unload("tp_silent"), 0); });
    if (!inShutdown.Wait()) {
        ADD_FAILURE() << "the shutdown never began";
        release.Raise();
        unloader.join();
        return;
    }
    std::atomic<int32_t> loaded{99};
    std::chrono::microseconds used{};
    std::thread loader([&] {
        const auto before = ThreadCpuTime();
        loaded = Load("tp_silent");
        used = ThreadCpuTime() - before;
    });
    // A second of waiting: a thread that spins uses a good part of it, even
    // on a loaded machine; one that sleeps uses next to nothing.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(loaded.load(), 99) << "the load did not wait for the shutdown";
    release.Raise();
    unloader.join();
    loader.join();
    EXPECT_EQ(loaded.load(), 0);
    EXPECT_LT(used.count(), 100000) << "the waiting load used " << used.count() << " us of processor time";
    EXPECT_EQ(Journal(), (Lines{"tp_silent:startup", "tp_silent:shutdown", "tp_silent:unloaded", "tp_silent:startup"}));
}


// The same file under two paths is one image: whatever one entry's life
// left in the core is taken out only when the last entry holding the image
// lets it go, on each road that lets one go.
WString OtherSpelling(const WString& path) {
    const size_t cut = path.find_last_of(IAPP_TEXT("/\\"));
    return path.substr(0, cut + 1) + IAPP_TEXT(".") + path[cut] + path.substr(cut + 1);
}

TEST_F(PluginMagrTest, OneLibraryUnderTwoPathsIsSweptOnlyWhenItsLastEntryGoes) {
    JournalListener host("L", &probe);
    ASSERT_EQ(events()->Subscribe(0, &host), 0);
    const WString plain = PluginPath("tp_leaky"), dotted = OtherSpelling(plain);
    ASSERT_EQ(magr->LoadPlugin(plain.c_str()), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_leaky:startup", "L:event=1 tp_leaky", "tp_leaky:subscribe=0"}));

    // A failed start and an unload of the second path: the first one's
    // registration and listener stay.
    probe.Set("tp_leaky", "fail", IAPP_TEXT("1"));
    EXPECT_EQ(magr->LoadPlugin(dotted.c_str()), -1);
    probe.Set("tp_leaky", "fail", WString());
    EXPECT_EQ(magr->LoadPlugin(dotted.c_str()), 0);
    EXPECT_EQ(magr->UnloadPlugin(dotted.c_str()), 0);
    // Starting again registers nothing new: the name is taken.
    EXPECT_EQ(Journal(), (Lines{"tp_leaky:startup", "tp_leaky:subscribe=0", "tp_leaky:shutdown", "tp_leaky:startup",
                                "tp_leaky:subscribe=0", "tp_leaky:shutdown"}));
    EXPECT_NE(Query("tp_leaky"), nullptr);
    EXPECT_EQ(core()->FireEvent(62, 0, 0, 1), 0);
    EXPECT_EQ(Journal(), (Lines{"L:event=62", "tp_leaky:event=62"}));

    // The core's own shutdown: the second path goes first, and only the
    // first one's end sweeps.
    ASSERT_EQ(magr->LoadPlugin(dotted.c_str()), 0);
    Journal();
    ASSERT_EQ(events()->Unsubscribe(&host), 0);
    ASSERT_EQ(events()->Subscribe(0, &host), 0);
    magr->UnloadPlugin(dotted.c_str());
    EXPECT_EQ(Journal(), Lines{"tp_leaky:shutdown"});
    EXPECT_EQ(magr->UnloadPlugin(plain.c_str()), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_leaky:shutdown", "L:event=2 tp_leaky left-behind", "tp_leaky:unloaded"}));
    events()->Unsubscribe(&host);
}

// A listener of the announcement of what was left behind puts a pointer
// into the leaving image back into the registry: it is taken out as well
// before the image goes, never handed out afterwards.
class RegistersAgainAtLeftBehind : public IEventListener {
public:
    RegistersAgainAtLeftBehind(IAppCore* core, Probe* probe) : m_pCore(core), m_pProbe(probe) {}
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        if (id != 2 || p1 != IAPP_interface::IAPP_WITHDRAWN_LEFT_BEHIND) return;
        m_pProbe->Add("L:event=2 " + U8(reinterpret_cast<const WChar*>(p2)) + " left-behind");
        if (m_bDone) return;
        m_bDone = true;
        m_pCore->RegisterInterface(IAPP_TEXT("again"), m_pProbe->PublishedBy("tp_leaky"));
    }

private:
    IAppCore* m_pCore;
    Probe* m_pProbe;
    bool m_bDone = false;
};

TEST_F(PluginMagrTest, WhatAListenerPutsBackWhileTheImageLeavesGoesWithIt) {
    RegistersAgainAtLeftBehind listener(core(), &probe);
    ASSERT_EQ(events()->Subscribe(0, &listener), 0);
    ASSERT_EQ(Load("tp_leaky"), 0);
    ASSERT_NE(probe.PublishedBy("tp_leaky"), nullptr);
    Journal();
    EXPECT_EQ(Unload("tp_leaky"), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_leaky:shutdown", "L:event=2 tp_leaky left-behind", "L:event=2 again left-behind",
                                "tp_leaky:unloaded"}));
    EXPECT_EQ(Query("again"), nullptr) << "never a pointer into the freed image";
    events()->Unsubscribe(&listener);
}

// A listener of that announcement loads the same file under its other
// path: a new life maps the image again, and what it registers and
// subscribes is its own, not left behind by the life that just ended.
class LoadsAgainAtLeftBehind : public IEventListener {
public:
    LoadsAgainAtLeftBehind(IPluginMagr* magr, const WString& path, Probe* probe)
        : m_pMagr(magr), m_Path(path), m_pProbe(probe) {}
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override {
        if (id != 2 || p1 != IAPP_interface::IAPP_WITHDRAWN_LEFT_BEHIND) return;
        m_pProbe->Add("L:event=2 " + U8(reinterpret_cast<const WChar*>(p2)) + " left-behind");
        if (m_bDone) return;
        m_bDone = true;
        m_pProbe->Add("L:load=" + std::to_string(m_pMagr->LoadPlugin(m_Path.c_str())));
    }

private:
    IPluginMagr* m_pMagr;
    WString m_Path;
    Probe* m_pProbe;
    bool m_bDone = false;
};

TEST_F(PluginMagrTest, ALifeStartedWhileTheImageLeavesKeepsWhatItRegistersAndSubscribes) {
    const WString plain = PluginPath("tp_leaky"), dotted = OtherSpelling(plain);
    LoadsAgainAtLeftBehind listener(magr, dotted, &probe);
    ASSERT_EQ(events()->Subscribe(0, &listener), 0);
    ASSERT_EQ(magr->LoadPlugin(plain.c_str()), 0);
    Journal();
    EXPECT_EQ(magr->UnloadPlugin(plain.c_str()), 0);
    // Its listener joined the level under way at its end, so it hears the
    // announcement too; nothing of it is announced as left behind.
    EXPECT_EQ(Journal(), (Lines{"tp_leaky:shutdown", "L:event=2 tp_leaky left-behind", "tp_leaky:startup",
                                "tp_leaky:subscribe=0", "L:load=0", "tp_leaky:event=2"}));
    EXPECT_NE(Query("tp_leaky"), nullptr) << "the new life's interface stays registered";
    EXPECT_EQ(core()->FireEvent(62, 0, 0, 1), 0);
    EXPECT_EQ(Journal(), Lines{"tp_leaky:event=62"}) << "and its listener subscribed";
    EXPECT_EQ(magr->UnloadPlugin(dotted.c_str()), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_leaky:shutdown", "L:event=2 tp_leaky left-behind", "tp_leaky:unloaded"}));
    EXPECT_EQ(Query("tp_leaky"), nullptr);
    events()->Unsubscribe(&listener);
}

// Another thread loads the same file under its other spelling while the
// image leaves. Before the unload, the new life holds the image and
// nothing is swept. During the sweep (a listener of its announcement holds
// it open a while), the new life waits until the sweep has ended, and then
// starts on its own: the sweep never meets what the new life registers.
// Each spelling has a thread of its own, and each leaves in one case.
class HoldsTheSweep : public IEventListener {
public:
    explicit HoldsTheSweep(Probe* probe) : m_pProbe(probe) {}
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t) override {
        if (id != 2 || p1 != IAPP_interface::IAPP_WITHDRAWN_LEFT_BEHIND || m_bDone.exchange(true)) return;
        m_pProbe->Add("L:sweep");
        if (onSweep) onSweep();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_pProbe->Add("L:sweep-ends");
    }
    std::function<void()> onSweep;

private:
    Probe* m_pProbe;
    std::atomic<bool> m_bDone{false};
};

TEST_F(PluginMagrTest, ANewLifeOnAnotherThreadNeverMeetsTheSweepOfTheImageLeaving) {
    const WString plain = PluginPath("tp_leaky"), dotted = OtherSpelling(plain);
    const struct {
        const char* name;
        const WString& leaves;
        const WString& comes;
        bool duringTheSweep;
    } cases[] = {
        {"dotted loads before plain leaves", plain, dotted, false},
        {"plain loads before dotted leaves", dotted, plain, false},
        {"dotted loads while plain leaves", plain, dotted, true},
        {"plain loads while dotted leaves", dotted, plain, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoldsTheSweep listener(&probe);
        ASSERT_EQ(events()->Subscribe(0, &listener), 0);
        std::atomic<int32_t> loaded{1};
        std::thread comer;
        auto load = [&] { comer = std::thread([&] { loaded = magr->LoadPlugin(c.comes.c_str()); }); };
        std::thread leaver([&] {
            ASSERT_EQ(magr->LoadPlugin(c.leaves.c_str()), 0);
            if (!c.duringTheSweep) {
                load();
                comer.join();
            } else {
                listener.onSweep = load;
            }
            EXPECT_EQ(magr->UnloadPlugin(c.leaves.c_str()), 0);
        });
        leaver.join();
        if (comer.joinable()) comer.join();
        EXPECT_EQ(loaded.load(), 0);
        Lines journal;
        for (const std::string& line : Journal())
            if (line.rfind("tp_leaky:event", 0) != 0) journal.push_back(line);
        if (c.duringTheSweep) {
            EXPECT_EQ(journal, (Lines{"tp_leaky:startup", "tp_leaky:subscribe=0", "tp_leaky:shutdown", "L:sweep",
                                      "L:sweep-ends", "tp_leaky:startup", "tp_leaky:subscribe=0"}));
        } else {
            EXPECT_EQ(journal, (Lines{"tp_leaky:startup", "tp_leaky:subscribe=0", "tp_leaky:startup",
                                      "tp_leaky:subscribe=0", "tp_leaky:shutdown"}))
                << "nothing swept while the new life holds the image";
        }
        EXPECT_NE(Query("tp_leaky"), nullptr) << "registered in the image, and never swept away";
        Journal();
        EXPECT_EQ(core()->FireEvent(62, 0, 0, 1), 0);
        EXPECT_EQ(Journal(), Lines{"tp_leaky:event=62"}) << "the new life's listener stays subscribed";
        ASSERT_EQ(events()->Unsubscribe(&listener), 0);
        EXPECT_EQ(magr->UnloadPlugin(c.comes.c_str()), 0);
        Journal();
    }
}

// Fails the unload that a plug-in makes from its own listener: the
// exception passes through the plug-in's frames to its own handler, and
// the image must still be mapped there.
class ThrowsAtLeftBehind : public IEventListener {
public:
    explicit ThrowsAtLeftBehind(Probe* probe) : m_pProbe(probe) {}
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t) override {
        if (id != 2 || p1 != IAPP_interface::IAPP_WITHDRAWN_LEFT_BEHIND) return;
        m_pProbe->Add("host:throws");
        throw std::runtime_error("refused");
    }

private:
    Probe* m_pProbe;
};

TEST_F(PluginMagrTest, ExceptionOutOfAnUnloadLeavesTheImageMappedUntilItsCodeHasReturned) {
    ThrowsAtLeftBehind thrower(&probe);
    ASSERT_EQ(events()->Subscribe(0, &thrower), 0);
    probe.Set("tp_selfunload_leaky", "self", PluginPath("tp_selfunload_leaky"));
    ASSERT_EQ(Load("tp_selfunload_leaky"), 0);
    Journal();
    EXPECT_EQ(core()->FireEvent(95, 0, 0, 1), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_selfunload_leaky:shutdown", "host:throws", "tp_selfunload_leaky:listener-unload=-3",
                                "tp_selfunload_leaky:unloaded"}));
    EXPECT_EQ(Query("tp_selfunload_leaky"), nullptr) << "what it left went all the same";
    events()->Unsubscribe(&thrower);
}

// The host calls a plug-in's method, which fires an event, and a listener of
// the host's lets that plug-in go: the core returns into the plug-in's code,
// so the image stays mapped until the window's next tick, when none of it
// can be on the stack. The shutdown itself keeps its place.
class LetsGoOnEvent : public IEventListener {
public:
    explicit LetsGoOnEvent(std::function<void()> act) : m_Act(std::move(act)) {}
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        if (id == 64) m_Act();
    }

private:
    std::function<void()> m_Act;
};

TEST_F(PluginMagrTest, PluginCodeThatCalledInIsNotUnmappedUnderIt) {
    const std::pair<const char*, std::function<void()>> roads[] = {
        {"UnloadPlugin", [this] { Unload("tp_firing"); }},
        {"Instance_DestroyIAppCore", [this] { module.Destroy(); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.first);
        LetsGoOnEvent listener(road.second);
        ASSERT_EQ(events()->Subscribe(0, &listener), 0);
        ASSERT_EQ(Load("tp_firing"), 0);
        auto* firing = static_cast<IFiring*>(Query("tp_firing"));
        ASSERT_NE(firing, nullptr);
        EXPECT_EQ(firing->FireHere(64), 0);
        EXPECT_EQ(Journal(), (Lines{"tp_firing:startup", "tp_firing:shutdown", "tp_firing:fired=0"}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Lines journal;
        while (std::chrono::steady_clock::now() < deadline && journal.empty()) {
            appcore::host::PumpFor(20);
            journal = Journal();
        }
        EXPECT_EQ(journal, Lines{"tp_firing:unloaded"});
        events()->Unsubscribe(&listener);
    }
}

// Refused rather than waited for: the shutdown under way is this very
// thread's, and a plug-in that started itself again there would keep
// UnloadAllPlugins from ever ending.
TEST_F(PluginMagrTest, LoadingItsOwnPathFromItsOwnShutdownIsRefused) {
    probe.Set("tp_A_chain", "load", PluginPath("tp_A_chain"));
    ASSERT_EQ(Load("tp_A_chain"), 0);
    EXPECT_EQ(Unload("tp_A_chain"), 0);
    EXPECT_EQ(Journal(), (Lines{"tp_A_chain:startup", "tp_A_chain:shutdown", "tp_A_chain:load=-1", "tp_A_chain:unloaded"}));
    EXPECT_EQ(Load("tp_A_chain"), 0) << "once the shutdown has ended, the path starts again";
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Each start arms a record that runs the teardown at exit; its unload lets
// the record go, so that endless load and unload cycles leave the heap as
// it was (glibc keeps about 32 bytes for each record left armed).
TEST_F(PluginMagrTest, LoadAndUnloadCyclesLeaveNoExitRecordsBehind) {
    const WString path = PluginPath("tp_silent");
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(magr->LoadPlugin(path.c_str()), 0);
        ASSERT_EQ(magr->UnloadPlugin(path.c_str()), 0);
    }
    const size_t heap = mallinfo2().uordblks;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(magr->LoadPlugin(path.c_str()), 0);
        ASSERT_EQ(magr->UnloadPlugin(path.c_str()), 0);
        if (i % 500 == 0) Journal();
    }
    Journal();
    const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heap);
    EXPECT_LT(grown, 24 * 1024) << "bytes in use grew by " << grown << " over 3000 cycles";
}
#endif

// A process that ends with exit() from anywhere ends, also while a plug-in's
// worker fires events and its Dll_Shutdown joins that worker: the exiting
// thread gives up the delivery it will never return to.
void ExitFrom(Probe& probe, IAppCore* core, IPluginMagr* magr, const std::string& road) {
    // A hang ends the child with 86 instead of the test's timeout.
    new Watchdog("exit from " + road, std::chrono::seconds(30));
    if (magr->LoadPlugin(PluginPath("tp_fires").c_str()) != 0) _Exit(5);
    probe.echo = true;
    static struct Exiter : IEventListener {
        void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
            if (id != 93) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker meets the lock
            exit(0);
        }
    } exiter;
    void* events = nullptr;
    if (core->QueryInterface(IAPP_NAME_EVENTMAGR, &events) != 0) _Exit(6);
    static_cast<IAPP_interface::IEvent*>(events)->Subscribe(0, &exiter);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (road == "listener") core->FireEvent(93, 0, 0, 1);
    if (road == "posted") core->PostEvent(93, 0, 0, nullptr);
    if (road == "startup") magr->LoadPlugin(PluginPath("tp_exits").c_str());
    for (;;) appcore::host::PumpFor(50);
}

TEST_F(PluginMagrTest, ExitFromAListenerAPostedEventOrAStartEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* road : {"listener", "posted", "startup"}) {
        SCOPED_TRACE(road);
#if defined(_WIN32)
        // The worker is gone before the core is detached, which then calls
        // nothing foreign.
        EXPECT_EXIT(ExitFrom(probe, core(), magr, road), ::testing::ExitedWithCode(0), "");
#else
        EXPECT_EXIT(ExitFrom(probe, core(), magr, road), ::testing::ExitedWithCode(0),
                    "tp_fires:shutdown tp_fires:firer-joined .*tp_fires:unloaded");
#endif
    }
}

}  // namespace
}  // namespace test
