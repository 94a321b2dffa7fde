// The sample plug-ins in the real core, tried with the test kit as their
// authors would: on-demand loads along a chain, and a worker's posts that
// reach the listeners through the message loop.
#include <gtest/gtest.h>

#include <string>

#include "AppCoreTestKit.h"
#include "SampleInterfaces.h"

namespace {

using appcore::testkit::Heard;
using appcore::testkit::TestKit;

class SamplesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kit.LoadCore());
        for (const char* sample : {"sample_greeter", "sample_chain", "sample_ticker"})
            ASSERT_TRUE(kit.AddPlugin(sample, TestKit::PluginFile(sample)));
    }
    TestKit kit;
};

TEST_F(SamplesTest, TheChainLoadsTheGreeterItNeedsFirst) {
    IChain* chain = kit.Query<IChain>("sample_chain");
    ASSERT_NE(chain, nullptr);
    EXPECT_STREQ(chain->Relay(), "sample_chain relays: hello from sample_greeter");
    EXPECT_EQ(kit.Describe(), "1 \"sample_greeter\", 1 \"sample_chain\"")
        << "published only once what it needs is there";
}

// The worker posts its three ticks from its own thread; each reaches the
// listeners on this thread, from the message loop, in the order posted.
TEST_F(SamplesTest, TheTickersPostsArriveThroughTheMessageLoop) {
    ITicker* ticker = kit.Query<ITicker>("sample_ticker");
    ASSERT_NE(ticker, nullptr);
    ASSERT_TRUE(kit.PumpUntilHeard(SAMPLE_EVENT_TICK, 3));
    EXPECT_EQ(kit.Count(SAMPLE_EVENT_TICK), 3);
    uintptr_t number = 0;
    for (const Heard& h : kit.Recorded()) {
        if (h.id != SAMPLE_EVENT_TICK) continue;
        EXPECT_EQ(h.param1, ++number);
        EXPECT_TRUE(h.posted) << "tick " << h.param1;
        EXPECT_FALSE(h.otherThread) << "tick " << h.param1;
    }
    EXPECT_EQ(ticker->TicksHeard(), 3u) << "its own listener heard them too";
    kit.Pump(100);
    EXPECT_EQ(kit.Count(SAMPLE_EVENT_TICK), 3) << "and the worker posts no more";
}

}  // namespace
