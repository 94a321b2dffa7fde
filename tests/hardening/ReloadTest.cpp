// The module loaded and unloaded a thousand times in one process, with a
// plug-in and posted events each time: no growth in descriptors or threads.
// Leaks show under LeakSanitizer in the sanitizer build, and through the
// allocator's count of bytes in use elsewhere.
#include <dirent.h>
#include <malloc.h>

#include <chrono>

#include "host/MessageLoop.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::IEvent;
using IAPP_interface::IPluginList;
using IAPP_interface::PluginInfo;

int Entries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

class Heard : public IAPP_interface::IEventListener {
public:
    void OnEvent(uint32_t id, uintptr_t, uintptr_t) override {
        if (id == 42) ++posted;
    }
    int posted = 0;
};

int g_Completed;
void OnCompleted(int32_t stage, uint32_t*, uintptr_t*, uintptr_t*) {
    if (stage == 1) ++g_Completed;
}

// One life of the core. Posted events are fired and completed when drain is
// set; otherwise they are still queued at the unload, which drops them.
void Round(bool drain) {
    CoreModule module;
    ASSERT_TRUE(module.Load());
    IAppCore* core = module.Core();
    PluginInfo info = {};
    const WString name = W("hard_svc"), path = PluginPath("hard_plugin");
    std::copy(name.begin(), name.end(), info.name);
    std::copy(path.begin(), path.end(), info.path);
    ASSERT_EQ(module.Service<IPluginList>(IAPP_NAME_PLUGINLST)->AddPlugin(info), 0);
    void* svc = nullptr;
    ASSERT_EQ(core->QueryInterface(name.c_str(), &svc), 0) << "the plug-in loads on demand";

    Heard heard;
    ASSERT_EQ(module.Service<IEvent>(IAPP_NAME_EVENTMAGR)->Subscribe(2, &heard), 0);
    g_Completed = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(core->PostEvent(42, i, 0, &OnCompleted), 0);
    if (drain) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_Completed < 3 && std::chrono::steady_clock::now() < deadline) appcore::host::PumpFor(10);
        ASSERT_EQ(heard.posted, 3);
        ASSERT_EQ(g_Completed, 3);
    }
    module.Destroy();
    module.Unload();
    EXPECT_EQ(g_Completed, drain ? 3 : 0) << "queued events are dropped unreported";
}

TEST(ReloadTest, AThousandLoadsLeaveNoDescriptorsThreadsOrMemoryBehind) {
    // The first round makes what lives as long as the thread: its message
    // queue and descriptors in the window runtime.
    Round(true);
    const int fds = Entries("/proc/self/fd");
    const int tasks = Entries("/proc/self/task");
    const size_t heap = mallinfo2().uordblks;
    for (int round = 1; round <= 1000 && !testing::Test::HasFatalFailure(); ++round) {
        SCOPED_TRACE(round);
        Round(round % 100 == 0);
    }
    EXPECT_EQ(Entries("/proc/self/fd"), fds);
    EXPECT_EQ(Entries("/proc/self/task"), tasks);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under the sanitizers their own allocator stands in and LeakSanitizer
    // does this check.
    const size_t grown = mallinfo2().uordblks - heap;
    EXPECT_LT(static_cast<long>(grown), 64 * 1024) << "bytes in use grew by " << grown;
#else
    (void)heap;
#endif
}

}  // namespace
}  // namespace test
