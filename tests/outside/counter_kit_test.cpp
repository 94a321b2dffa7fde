// The outside plug-in under the test kit, as its author would test it.
#include <gtest/gtest.h>
#include <stdint.h>

#include "AppCoreTestKit.h"
#include "Counter.h"

namespace {

using appcore::testkit::TestKit;

#if defined(_WIN32)
const char* const kPlugin = "../plugins/outside_counter.dll";
#else
const char* const kPlugin = "../plugins/outside_counter.so";
#endif

TEST(OutsideCounterTest, CountsAndAnnouncesEachTotal) {
    TestKit kit;
    ASSERT_TRUE(kit.LoadCore());  // appcore_add_plugin_test put it beside the test
    ASSERT_TRUE(kit.AddPlugin("outside_counter", TestKit::BesideTest(kPlugin)));
    ICounter* counter = kit.Query<ICounter>("outside_counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(kit.Registered("outside_counter"));
    EXPECT_EQ(counter->Add(2), 2);
    EXPECT_EQ(counter->Add(3), 5);
    EXPECT_EQ(kit.Count(OUTSIDE_EVENT_COUNTED), 2);
    EXPECT_TRUE(kit.InOrder({IAPP_interface::IAPP_EVENT_REGISTERED, OUTSIDE_EVENT_COUNTED, OUTSIDE_EVENT_COUNTED}));
    ASSERT_TRUE(kit.Post(7));
    ASSERT_TRUE(kit.PumpUntilHeard(7));
    EXPECT_TRUE(kit.Posted(7));
    // The plug-in's own library throws, and the plug-in catches it.
    EXPECT_EQ(counter->Add(INT32_MAX), 5);
    EXPECT_EQ(kit.Count(OUTSIDE_EVENT_COUNTED), 2);
    // Its Dll_Shutdown withdraws the counter, heard by the kit.
    kit.Shutdown();
    EXPECT_TRUE(kit.Withdrawn("outside_counter"));
}

}  // namespace
