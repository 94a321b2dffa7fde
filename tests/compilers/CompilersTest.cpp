// The GCC-built core with plug-ins built by other compilers (CrossPlugin.cpp):
// each is started, its listener hears the host's event through the
// interface it registered, fires, posts and asks back, and is shut down.
#include <chrono>

#include "host/MessageLoop.h"
#include "support/PluginFixture.h"

namespace test {
namespace {

class CrossCompilerTest : public PluginMagrTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CrossCompilerTest, PluginCallsThroughTheTablesBothWays) {
    const std::string id = GetParam();
    JournalListener host("host", &probe);
    ASSERT_EQ(events()->Subscribe(0, &host), 0);
    ASSERT_EQ(Load(id), 0);
    EXPECT_EQ(Journal(), (Lines{id + ":subscribe=0", "host:event=1 " + id, id + ":register=1"}));

    auto* firing = static_cast<IFiring*>(Query(id));
    ASSERT_NE(firing, nullptr);
    EXPECT_EQ(firing->FireHere(300), 0);
    EXPECT_EQ(Journal(), (Lines{"host:event=300", id + ":heard=300", "host:event=301", id + ":heard=302",
                                id + ":fire=0", id + ":post=0", id + ":query=1"}));

    // The posted event and its completion come on this thread's loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Lines posted;
    while (posted.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        appcore::host::PumpFor(20);
        for (auto& line : Journal()) posted.push_back(line);
    }
    EXPECT_EQ(posted, (Lines{"host:event=302", id + ":heard=304", id + ":completed=304"}));

    EXPECT_EQ(Unload(id), 0);
    EXPECT_EQ(Journal(), (Lines{id + ":unsubscribe=0", "host:event=2 " + id, id + ":unregister=0"}));
    events()->Unsubscribe(&host);
}

#if defined(_WIN32)
#define CROSS_PLUGINS "cross_clang", "cross_msvc"
#else
#define CROSS_PLUGINS "cross_libcxx"
#endif

INSTANTIATE_TEST_SUITE_P(Compilers, CrossCompilerTest, ::testing::Values(CROSS_PLUGINS),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace test
