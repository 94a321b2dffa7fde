// The plug-in test kit, with its own plug-in (fixtures/plugins/KitPlugin.cpp): what
// the plug-in fires and hears is recorded where and how it happened, and a
// failed check says what was recorded.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "AppCoreTestKit.h"
#include "platform/Window.h"

namespace {

using appcore::testkit::Heard;
using appcore::testkit::TestKit;

// Drives the test kit against a really loaded core, checking both what it records and the text its
// failed checks give. The fixture loads a core and enters tp_kit in the catalogue without starting
// it, so a test starts the plug-in itself, by Query or LoadPlugin. Fired events are recorded
// during the call, posted ones only once the message loop is pumped, and so the order of checks,
// pumps and Clear calls within a test matters. Tests that need a missing core, a core without a
// window, or repeated reloads build their own kit instead.
class TestKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kit.LoadCore());
        ASSERT_TRUE(kit.AddPlugin("tp_kit", TestKit::PluginFile("tp_kit")));
    }
    // The first delivery of the event on the first recording level.
    const Heard* First(uint32_t id) {
        // The recording is kept in a member so that the returned pointer outlives this call. The
        // next call replaces it, so use the result at once and do not hold it across two calls.
        m_Heard = kit.Recorded();
        // front() is evaluated only inside the loop, so an empty recording gives null. The level
        // compared is that of the earliest delivery recorded.
        for (const Heard& h : m_Heard)
            if (h.id == id && h.level == m_Heard.front().level) return &h;
        return nullptr;
    }

    TestKit kit;

private:
    std::vector<Heard> m_Heard;
};

TEST_F(TestKitTest, RecordsWhatThePluginFiresAndPostsAndWhere) {
    // Query starts the plug-in. Event 505 is checked next without any wait, so the start must not
    // return before the worker has fired it.
    ASSERT_NE(kit.Query("tp_kit"), nullptr) << "loaded on demand";
    EXPECT_TRUE(kit.Registered("tp_kit"));
    EXPECT_TRUE(kit.Fired(505));
    ASSERT_NE(First(505), nullptr);
    EXPECT_TRUE(First(505)->otherThread) << "fired by the plug-in's worker";
    EXPECT_TRUE(kit.NotFired(503)) << "posted, so not before the loop runs";

    // The plug-in answers 500 with 501, carrying the first parameter plus one: 7 in, 8 out. The
    // answer comes within this call, on this thread.
    ASSERT_TRUE(kit.Fire(500, 7));
    EXPECT_TRUE(kit.Fired(501)) << "the plug-in heard 500 and answered at once";
    ASSERT_NE(First(501), nullptr);
    EXPECT_EQ(First(501)->param1, 8u);
    EXPECT_FALSE(First(501)->posted);
    EXPECT_FALSE(First(501)->otherThread);
    EXPECT_TRUE(kit.NotFired(502));

    // 503 was posted at the start and 502 only in answer to 500, so waiting for 502 brings both,
    // 503 first.
    ASSERT_TRUE(kit.PumpUntilHeard(502));
    EXPECT_TRUE(kit.Posted(502));
    EXPECT_TRUE(kit.Posted(503));
    EXPECT_FALSE(kit.Posted(501));
    EXPECT_EQ(kit.Count(501), 1);
    // Count's result compares with signed and unsigned numbers alike.
    EXPECT_EQ(kit.Count(502), 1u);
    EXPECT_TRUE(kit.InOrder({IAPP_interface::IAPP_EVENT_REGISTERED, 505, 500, 501, 503, 502}));
    EXPECT_FALSE(kit.InOrder({502, 501}));

    ASSERT_TRUE(kit.UnloadPlugin(TestKit::PluginFile("tp_kit")));
    EXPECT_TRUE(kit.Withdrawn("tp_kit"));
    kit.Clear();
    // The kit's own recorder still hears 500, as the count below proves, so the absence of 501
    // means that the plug-in's listener is gone and not that recording stopped.
    ASSERT_TRUE(kit.Fire(500));
    EXPECT_TRUE(kit.NotFired(501)) << "its listener went with it";
    EXPECT_EQ(kit.Count(500), 1);
}

TEST_F(TestKitTest, LoadedThroughThePluginManagerAndPumpedForAWhile) {
    ASSERT_TRUE(kit.LoadPlugin(TestKit::PluginFile("tp_kit")));
    EXPECT_TRUE(kit.Registered("tp_kit"));
    kit.Pump(50);
    // The condition may hold already, since the 50 ms of pumping above can have delivered 503.
    ASSERT_TRUE(kit.PumpUntil([this] { return kit.Count(503) == 1; }));
    EXPECT_TRUE(kit.Posted(503));
    kit.Shutdown();
    EXPECT_TRUE(kit.Fired(IAPP_interface::IAPP_EVENT_UNSUBSCRIBED)) << "the recorders are dropped";
    kit.Clear();
    // The catalogue entry outlives Shutdown, so a query starts the plug-in again. Its registration
    // goes unrecorded until RecordOn puts a recorder back.
    ASSERT_NE(kit.Query("tp_kit"), nullptr) << "shut down, and loaded again from the catalogue";
    EXPECT_TRUE(kit.NotFired(IAPP_interface::IAPP_EVENT_REGISTERED)) << "nobody records now";
    ASSERT_TRUE(kit.RecordOn({0}));
    ASSERT_TRUE(kit.Fire(500));
    EXPECT_TRUE(kit.Fired(501));
}

// Shutdown records what the plug-ins do as they shut down: what each
// withdraws, and what one leaves behind for the core to withdraw, which is
// no withdrawal of the plug-in's.
TEST_F(TestKitTest, ShutdownRecordsWhatThePluginsDoAsTheyShutDown) {
    // The entry is named after an interface, not after the file: leaky_plugin registers
    // leaky_withdrawn and also leaky_kept.
    ASSERT_TRUE(kit.AddPlugin("leaky_withdrawn", TestKit::PluginFile("leaky_plugin")));
    ASSERT_NE(kit.Query("tp_kit"), nullptr);
    ASSERT_NE(kit.Query("leaky_withdrawn"), nullptr);
    // Drops the registrations made by the two queries, so that what is checked below comes from
    // Shutdown alone.
    kit.Clear();
    kit.Shutdown();
    EXPECT_TRUE(kit.Withdrawn("tp_kit"));
    EXPECT_TRUE(kit.Withdrawn("leaky_withdrawn"));
    // An event 2 does arrive for leaky_kept, as the next check shows, but marked as left behind,
    // and Withdrawn does not count it.
    EXPECT_FALSE(kit.Withdrawn("leaky_kept"));
    EXPECT_NE(kit.Describe().find("2 \"leaky_kept\" left behind"), std::string::npos) << kit.Describe();
    EXPECT_TRUE(kit.InOrder({IAPP_interface::IAPP_EVENT_UNREGISTERED, IAPP_interface::IAPP_EVENT_UNSUBSCRIBED}))
        << "the plug-ins shut down while the recorders listen, and then the recorders are dropped";
}

// Each level's recorder hears each delivery once, in the order of delivery.
TEST_F(TestKitTest, RecordsOnTheChosenLevels) {
    // Replaces the recorder the fixture started with. Level 5 comes first, so Count without a
    // level reads level 5: 600 is recorded twice, yet counts as 1.
    ASSERT_TRUE(kit.RecordOn({5, 0}));
    ASSERT_TRUE(kit.Fire(600, 1, 2, 0));  // levels 5 down to 0
    ASSERT_TRUE(kit.Fire(601, 1, 2, 1));  // 0 up to 5
    std::vector<std::pair<uint32_t, int>> heard;
    for (const Heard& h : kit.Recorded()) heard.emplace_back(h.id, h.level);
    EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, int>>{{600, 5}, {600, 0}, {601, 0}, {601, 5}}));
    EXPECT_EQ(kit.Count(600), 1) << "read from the first level given";
    EXPECT_EQ(kit.Count(601, 0), 1);
    EXPECT_EQ(kit.Count(601, 3), 0);

    // The arrays behind these initializer lists live as long as this variable because it is
    // brace-initialised in place. Copying the lists into a longer-lived container would leave them
    // dangling.
    const struct {
        std::initializer_list<int> levels;
        const char* message;
    } refused[] = {
        {{6}, "level 6 is not one of 0..5"},
        {{-1}, "level -1 is not one of 0..5"},
        {{1, 1}, "level 1 given twice"},
        {{}, "no level to record on"},
    };
    for (const auto& r : refused) {
        const ::testing::AssertionResult result = kit.RecordOn(r.levels);
        EXPECT_FALSE(result);
        // message() is a C string, so the text must be compared, not the pointer.
        EXPECT_STREQ(result.message(), r.message);
    }
}

TEST_F(TestKitTest, FailedChecksSayWhatWasRecorded) {
    ASSERT_NE(kit.Query("tp_kit"), nullptr);
    ASSERT_TRUE(kit.Fire(500, 3, 4));
    // 503 and 502 are missing here because nothing has pumped the loop yet.
    const std::string heard = "1 \"tp_kit\", 505 on another thread, 500 (3, 4), 501 (4, 0)";
    EXPECT_EQ(kit.Describe(), heard);
    // The macro swallows exactly one non-fatal failure and looks for the text as a substring of
    // its message. Unlike its fatal counterpart, it may use members such as kit.
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(kit.Fired(77)), "event 77 was not heard; heard: " + heard);
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(kit.NotFired(501)), "event 501 was heard 1 time(s); heard: " + heard);
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(kit.Posted(501)),
                            "event 501 was not heard from the message loop (heard 1 time(s) otherwise)");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(kit.Count(501), 2), "1 (recorded: " + heard + ")");
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(kit.InOrder({500, 505})),
                            "expected 500, 505 in this order; after 500 (#1) no 505 followed; heard: " + heard);
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(kit.Withdrawn("tp_kit")), "no event 2 for \"tp_kit\"; heard: " + heard);
    // This wait pumps the loop, so the recording grows by 503 and 502. The text still matches as a
    // substring, but checks of the exact recording must stay above.
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(kit.PumpUntilHeard(77, 1, 200)),
                            "event 77 heard 1 time(s) did not come within 200 ms of the message loop; heard: " + heard);
    // The name alone makes this a duplicate; the path differs from the one in the catalogue.
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(kit.AddPlugin("tp_kit", "elsewhere")), "the catalogue has \"tp_kit\" already");
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(kit.LoadPlugin(TestKit::PluginFile("tp_no_such_plugin"))), "gave -1; heard: ");
}

TEST(TestKitLoadTest, ACoreThatDoesNotLoadIsAFailedCheck) {
    TestKit kit;
    const std::string missing = TestKit::BesideTest("no_such_core_module");
    const ::testing::AssertionResult loaded = kit.LoadCore(missing);
    EXPECT_FALSE(loaded);
    EXPECT_NE(std::string(loaded.message()).find("cannot load the core module \"" + missing + "\": no such file"),
              std::string::npos)
        << loaded.message();
    EXPECT_EQ(kit.Core(), nullptr);
    // After a failed load the kit stays usable: it has a null core, and Fire reports a failure
    // instead of calling into it.
    EXPECT_FALSE(kit.Fire(1)) << "nothing to fire into";
    EXPECT_EQ(kit.Describe(), "nothing");
}

// A core that could make no window (under Wine: a prefix without a graphics
// driver; here its class is taken before it loads) accepts posts that never
// arrive: the kit fails the post at once, and the wait, saying why.
TEST(TestKitWindowTest, APostThatCannotArriveFailsAndSaysWhy) {
    struct Foreign {
        static intptr_t PLATFORM_CALLBACK Proc(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
            return platform::DefaultWindowProc(w, m, wp, lp);
        }
    };
    const IAPP_interface::WChar* name = IAPP_TEXT("QuillEventClassName");
    // Must come before LoadCore, because the core registers its own class under this name as it
    // loads.
    ASSERT_TRUE(platform::RegisterWindowClass(name, &Foreign::Proc));
    {
        TestKit kit;
        ASSERT_TRUE(kit.LoadCore());
        const ::testing::AssertionResult posted = kit.Post(600);
        EXPECT_FALSE(posted);
        const std::string why = posted.message();
        EXPECT_NE(why.find("PostEvent(600) was accepted but cannot arrive: "), std::string::npos) << why;
        EXPECT_NE(why.find("registered its window class"), std::string::npos) << why;
        EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(kit.PumpUntilHeard(600, 1, 300)),
                                "did not come within 300 ms of the message loop (posted events cannot arrive: ");
    }
    // The class name is shared by the whole process. If it stayed taken, a core loaded later in
    // the same process could not make its window.
    EXPECT_TRUE(platform::UnregisterWindowClass(name));
}

// With its window, the core's posts pass the kit's check.
TEST(TestKitWindowTest, APostThatCanArrivePasses) {
    TestKit kit;
    ASSERT_TRUE(kit.LoadCore());
    ASSERT_TRUE(kit.Post(601));
    EXPECT_TRUE(kit.PumpUntilHeard(601));
}

}  // namespace

namespace {

// Reload passes a plug-in that survives its reloads, and names what grew
// for one that leaks memory or a handle on each start.
TEST(TestKitReloadTest, TellsAPluginThatLeaksAcrossReloads) {
    struct Case {
        const char* plugin;
        const char* problem;  // empty: it passes
    } cases[] = {
        {"reload_clean", ""},
        {"reload_leaks_memory", "memory grew"},
        {"reload_leaks_handle", "open handles grew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        // A new kit and core for each plug-in, so that Withdrawn sees only the reloads of this
        // one.
        TestKit kit;
        ASSERT_TRUE(kit.LoadCore());
        const ::testing::AssertionResult result = kit.Reload(TestKit::PluginFile(c.plugin), {"reload_probe"});
        if (!*c.problem) {
            EXPECT_TRUE(result);
            EXPECT_TRUE(kit.Withdrawn("reload_probe")) << "each reload withdraws the old one";
        } else {
            EXPECT_FALSE(result);
            EXPECT_NE(std::string(result.message()).find(c.problem), std::string::npos) << result.message();
        }
    }
}

// reload_clean itself starts without error; what fails is the name asked for, which it never
// registers. Reload therefore stops in its first round and gives that round's number.
TEST(TestKitReloadTest, APluginThatNoLongerStartsFailsTheRoundItStopped) {
    TestKit kit;
    ASSERT_TRUE(kit.LoadCore());
    const ::testing::AssertionResult result = kit.Reload(TestKit::PluginFile("reload_clean"), {"nobody_serves_this"}, 20);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("reload 1: nobody serves"), std::string::npos) << result.message();
}

}  // namespace
