// The core object: its exports, its own services, and the events that
// announce registrations.
#include <thread>

#include "AppCoreTestKit.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::IEvent;
using IAPP_interface::IPluginList;
using IAPP_interface::IPluginMagr;
using appcore::testkit::TestKit;

// Follows the core from creation to destruction, partly on the fixture's core and partly on one
// that a TestKit loads and unloads itself. Announcements are the main evidence: event 1 for a
// registration, 2 for a withdrawal and 0 for the destruction, recorded by listeners and checked
// straight after the call that caused them, since they are delivered before it returns. The two
// ints serve only as distinct addresses to register.
int g_Object, g_Other;

class CoreTest : public CoreFixture {};

TEST_F(CoreTest, CreateReturnsTheSameCoreFromEveryThread) {
    IAppCore* first = module.CreateFn()();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(module.CreateFn()(), first);
    // Starts as null, so a thread that received no core fails the comparison; the join comes
    // first, so the write is complete before it is read.
    IAppCore* fromThread = nullptr;
    std::thread([&] { fromThread = module.CreateFn()(); }).join();
    EXPECT_EQ(fromThread, first);
}

TEST_F(CoreTest, PublishesItsThreeServicesAndNothingElse) {
    IPluginMagr* magr = module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    IPluginList* list = module.Service<IPluginList>(IAPP_NAME_PLUGINLST);
    IEvent* ev = module.Service<IEvent>(IAPP_NAME_EVENTMAGR);
    ASSERT_NE(magr, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(ev, nullptr);
    // Each is usable as its interface.
    EXPECT_EQ(magr->UnloadPlugin(IAPP_TEXT("not-loaded")), 0);
    IAPP_interface::PluginInfo info;
    // Finding an unknown plug-in is an error, whereas unloading one, just above, succeeds with
    // nothing to do.
    EXPECT_EQ(list->FindPlugin(IAPP_TEXT("absent"), info), -1);
    EXPECT_EQ(ev->Fire(42, 0, 0, 1), 0);
    void* out = nullptr;
    // Near misses of the published names: the prefix with and without its underscore, a different
    // capital, and the empty name.
    for (const WChar* name : {IAPP_TEXT("core"), IAPP_TEXT("core_"), IAPP_TEXT("Core_eventmagr"),
                              IAPP_TEXT("")})
        EXPECT_EQ(core()->QueryInterface(name, &out), -1) << U8(name);
}

TEST_F(CoreTest, RegistrationIsAnnouncedWithTheCallersPointer) {
    std::vector<HeardEvent> heard;
    RecordingListener listener("L", &heard);
    ASSERT_EQ(events()->Subscribe(2, &listener), 0);
    // Held in a variable because the test compares addresses: two equal literals need not share
    // one.
    const WChar* name = IAPP_TEXT("svc");
    void* h = core()->RegisterInterface(name, &g_Object);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(core()->RegisterInterface(name, &g_Other), nullptr);
    ASSERT_EQ(heard.size(), 1u) << "the refused registration is not announced";
    EXPECT_EQ(heard[0].id, 1u);
    EXPECT_EQ(heard[0].param1, 0u);
    EXPECT_EQ(heard[0].param2, reinterpret_cast<uintptr_t>(name));

    ASSERT_EQ(core()->UnregisterInterface(h), 0);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].id, 2u);
    EXPECT_EQ(heard[1].param1, 0u);
    // Withdrawal is given only a handle, so the name has to come from the registry. The text was
    // recorded during the delivery; afterwards param2 is compared as a number and not read
    // through.
    EXPECT_EQ(heard[1].name, "svc");
    EXPECT_NE(heard[1].param2, reinterpret_cast<uintptr_t>(name)) << "a copy of the name";

    EXPECT_EQ(core()->UnregisterInterface(h), 0);
    EXPECT_EQ(core()->UnregisterInterface(&g_Object), 0);
    EXPECT_EQ(core()->UnregisterInterface(nullptr), -1);
    EXPECT_EQ(heard.size(), 2u) << "withdrawals that remove nothing are not announced";
    events()->Unsubscribe(&listener);
}

// What a listener sees of the registry while it hears the announcement.
class LookupListener : public IAPP_interface::IEventListener {
public:
    explicit LookupListener(IAppCore* core) : m_pCore(core) {}
    void OnEvent(uint32_t id, uintptr_t, uintptr_t p2) override {
        // For other events the second parameter need not be a pointer, so the ids are checked
        // before it is used as a name.
        if (id != 1 && id != 2) return;
        void* out = nullptr;
        results.push_back(m_pCore->QueryInterface(reinterpret_cast<const WChar*>(p2), &out));
        // Stored even when the query fails, so that one index in both vectors means the same
        // announcement.
        found.push_back(out);
    }
    std::vector<int> results;
    std::vector<void*> found;

private:
    IAppCore* m_pCore;
};

TEST_F(CoreTest, ListenersSeeTheEntryOnRegistrationAndNotOnWithdrawal) {
    LookupListener listener(core());
    ASSERT_EQ(events()->Subscribe(0, &listener), 0);
    void* h = core()->RegisterInterface(IAPP_TEXT("svc"), &g_Object);
    ASSERT_NE(h, nullptr);
    core()->UnregisterInterface(h);
    ASSERT_EQ(listener.results.size(), 2u);
    // The entry is in the registry before event 1 goes out and gone before event 2 does, so a
    // listener can use a new name at once and cannot fetch a withdrawn one.
    EXPECT_EQ(listener.results[0], 0);
    EXPECT_EQ(listener.found[0], &g_Object);
    EXPECT_EQ(listener.results[1], -1);
    events()->Unsubscribe(&listener);
}

TEST(CoreKitTest, ListenerSubscribedAfterLoadHearsNothingOfTheCoresOwn) {
    TestKit kit;
    ASSERT_TRUE(kit.LoadCore());  // its recorder subscribes after the load
    ASSERT_TRUE(kit.Fire(7, 1, 2));
    // The whole record is compared, so an announcement left over from the load would show up
    // before event 7.
    EXPECT_EQ(kit.Describe(), "7 (1, 2)");
}

// The unload really destroys the core: its destructor withdraws its three
// services, then drops the listener. A module that dlclose kept loaded would
// announce nothing.
TEST(CoreModuleTest, UnloadRunsTheDestructionInOrder) {
    TestKit kit;
    ASSERT_TRUE(kit.LoadCore());
    ASSERT_TRUE(kit.RecordOn({3}));
    kit.UnloadCore();
    // The event manager's own withdrawal is still heard, so delivery has to outlast its registry
    // entry; event 0 comes last, before the listener is dropped.
    EXPECT_EQ(kit.Describe(), "2 \"core_pluginmagr\", 2 \"core_pluginlst\", 2 \"core_eventmagr\", 0")
        << "event 0 with both parameters 0, on this thread";
}

TEST(CoreModuleTest, ReloadGivesAFreshWorkingCore) {
    TestKit kit;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(kit.LoadCore()) << "round " << round;
        EXPECT_EQ(kit.Query("left-over"), nullptr) << "nothing survives from the last load";
        // Left registered on purpose. If the registry outlived the unload, the next round's query
        // would find the name and this call would be refused as a duplicate.
        EXPECT_NE(kit.Core()->RegisterInterface(IAPP_TEXT("left-over"), &g_Object), nullptr);
        EXPECT_NE(kit.Events(), nullptr);
        kit.UnloadCore();
    }
}

TEST_F(CoreTest, DestroyKeepsTheCoreUsable) {
    std::vector<HeardEvent> heard;
    RecordingListener listener("L", &heard);
    ASSERT_EQ(events()->Subscribe(1, &listener), 0);
    void* h = core()->RegisterInterface(IAPP_TEXT("svc"), &g_Object);
    module.Destroy();
    ASSERT_EQ(heard.size(), 2u);
    // Entry 0 is the registration of "svc", so the destruction is the second event. The listener
    // was dropped with it, which is why this test ends without an Unsubscribe.
    EXPECT_EQ(heard[1].id, 0u);
    module.Destroy();
    EXPECT_EQ(core()->FireEvent(9, 0, 0, 1), 0);
    EXPECT_EQ(heard.size(), 2u) << "nobody is subscribed any more";
    void* out = nullptr;
    EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("svc"), &out), 0) << "the registry stays";
    // The handle from before Destroy is still accepted, as the entry it belongs to was kept.
    EXPECT_EQ(core()->UnregisterInterface(h), 0);
}

}  // namespace
}  // namespace test
