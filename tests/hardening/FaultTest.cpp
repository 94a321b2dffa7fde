// Allocation failure injected at each allocation inside RegisterInterface,
// AddPlugin, PostEvent and Subscribe: the failure reaches the caller, in
// another module, as std::bad_alloc, and the registry, catalogue, queues and
// lists stay as they were.
//
// The failing allocator (FaultAllocator.cpp) serves the core module: on
// Linux it replaces the test program's, which the core's allocations come to
// as well; on Windows it is built into a variant of the core module. A test
// below makes sure of it.
#include <string.h>

#include <chrono>
#include <vector>

#include "events/PostedEvent.h"
#include "events/PostFifo.h"
#include "hardening/FaultAllocator.h"
#include "host/MessageLoop.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::IEvent;
using IAPP_interface::IPluginList;
using IAPP_interface::PluginInfo;

// The allocator's controls, where the core module's allocations go.
struct FaultControls {
    FaultArmFn arm = nullptr;
    FaultDisarmFn disarm = nullptr;
    FaultAllocationsFn allocations = nullptr;
};
FaultControls g_Faults;

void Arm(long nth) { g_Faults.arm(nth); }
// True when the armed failure was injected.
bool Disarm() { return g_Faults.disarm() != 0; }

// Runs op with the first, second, ... allocation failing until it runs
// through with none failing; check(failed, result) judges each attempt, after
// making sure that an injected failure, and only that, came out of op as
// std::bad_alloc. Returns the number of allocations that could fail.
template <class Op, class Check>
long EachAllocationFails(Op op, Check check) {
    for (long nth = 1; nth < 1000; ++nth) {
        decltype(op()) result{};
        bool threw = false;
        Arm(nth);
        try {
            result = op();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failed = Disarm();
        EXPECT_EQ(threw, failed) << "allocation " << nth
                                 << (failed ? " failed and the caller did not hear of it"
                                            : " did not fail, yet the call threw");
        check(failed, result);
        if (!failed) return nth - 1;
    }
    ADD_FAILURE() << "the operation never ran through";
    return -1;
}

int g_Object, g_Kept;

// Listeners record into room set aside beforehand, since they also hear
// events while a failure is armed and must not allocate then.
struct Heard {
    char tag;
    uint32_t id;
    uintptr_t param1;
};
// Room for a block of the pending queue's posts and more.
Heard g_Log[1024];
size_t g_LogSize;

void ClearLog() { g_LogSize = 0; }
// What was heard, in order, as "tag:id:param1".
std::vector<std::string> Log() {
    std::vector<std::string> out;
    for (size_t i = 0; i < g_LogSize; ++i)
        out.push_back(std::string(1, g_Log[i].tag) + ":" + std::to_string(g_Log[i].id) + ":" +
                      std::to_string(g_Log[i].param1));
    return out;
}

class Journal : public IAPP_interface::IEventListener {
public:
    explicit Journal(char tag) : m_Tag(tag) {}
    void OnEvent(uint32_t id, uintptr_t p1, uintptr_t) override {
        if (g_LogSize < sizeof g_Log / sizeof g_Log[0]) g_Log[g_LogSize++] = Heard{m_Tag, id, p1};
    }

private:
    char m_Tag;
};

class FaultTest : public CoreFixture {
protected:
    void SetUp() override {
#if defined(_WIN32)
        ASSERT_TRUE(module.Load("AppCoreFaults"));
        g_Faults.arm = reinterpret_cast<FaultArmFn>(module.Symbol("Fault_Arm"));
        g_Faults.disarm = reinterpret_cast<FaultDisarmFn>(module.Symbol("Fault_Disarm"));
        g_Faults.allocations = reinterpret_cast<FaultAllocationsFn>(module.Symbol("Fault_Allocations"));
#else
        ASSERT_TRUE(module.Load());
        g_Faults.arm = &Fault_Arm;
        g_Faults.disarm = &Fault_Disarm;
        g_Faults.allocations = &Fault_Allocations;
#endif
        ASSERT_TRUE(g_Faults.arm && g_Faults.disarm && g_Faults.allocations) << "the allocator's controls";
    }
};

TEST_F(FaultTest, TheReplacedAllocatorServesTheCoreModule) {
    Arm(0);  // counts, never fails
    void* h = core()->RegisterInterface(IAPP_TEXT("a_name_longer_than_any_short_string"), &g_Object);
    Disarm();
    ASSERT_NE(h, nullptr);
    EXPECT_GT(g_Faults.allocations(), 0) << "the core's allocations do not come here";
}

TEST_F(FaultTest, RegisterInterface) {
    const WChar* const name = IAPP_TEXT("fault_interface_with_a_long_name");
    ASSERT_NE(core()->RegisterInterface(IAPP_TEXT("kept_interface"), &g_Kept), nullptr);
    ClearLog();
    Journal journal('L');
    ASSERT_EQ(events()->Subscribe(0, &journal), 0);
    const long points = EachAllocationFails(
        [&] { return core()->RegisterInterface(name, &g_Object); },
        [&](bool failed, void* handle) {
            if (!failed) {
                EXPECT_NE(handle, nullptr);
                return;
            }
            void* out = nullptr;
            EXPECT_EQ(core()->QueryInterface(name, &out), -1) << "nothing registered";
            EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("kept_interface"), &out), 0);
            EXPECT_EQ(out, &g_Kept);
            EXPECT_EQ(g_LogSize, 0u) << "a registration that threw is not announced";
        });
    EXPECT_GT(points, 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"L:1:0"})) << "the one registration that stood";
    void* out = nullptr;
    EXPECT_EQ(core()->QueryInterface(name, &out), 0);
    EXPECT_EQ(out, &g_Object);
    events()->Unsubscribe(&journal);
}

PluginInfo Record(const char* name, const char* path) {
    PluginInfo info;
    memset(&info, 0x5A, sizeof info);  // the bytes after the NULs are kept too
    const WString n = W(name), p = W(path);
    memcpy(info.name, n.c_str(), (n.size() + 1) * sizeof(WChar));
    memcpy(info.path, p.c_str(), (p.size() + 1) * sizeof(WChar));
    return info;
}

TEST_F(FaultTest, AddPlugin) {
    IPluginList* list = module.Service<IPluginList>(IAPP_NAME_PLUGINLST);
    ASSERT_NE(list, nullptr);
    const PluginInfo kept = Record("kept_record", "kept.so");
    ASSERT_EQ(list->AddPlugin(kept), 0);
    const PluginInfo added = Record("fault_record_with_a_long_name", "fault.so");
    const long points = EachAllocationFails([&] { return list->AddPlugin(added); },
                                            [&](bool failed, int32_t result) {
                                                if (!failed) {
                                                    EXPECT_EQ(result, 0);
                                                    return;
                                                }
                                                PluginInfo found;
                                                EXPECT_EQ(list->FindPlugin(added.name, found), -1);
                                                ASSERT_EQ(list->FindPlugin(kept.name, found), 0);
                                                EXPECT_EQ(memcmp(&found, &kept, sizeof found), 0);
                                            });
    EXPECT_GT(points, 0);
    PluginInfo found;
    ASSERT_EQ(list->FindPlugin(added.name, found), 0);
    EXPECT_EQ(memcmp(&found, &added, sizeof found), 0);
}

int g_Stage0, g_Stage1;
void Completion(int32_t stage, uint32_t*, uintptr_t*, uintptr_t*) { ++(stage == 0 ? g_Stage0 : g_Stage1); }

TEST_F(FaultTest, PostEvent) {
    ClearLog();
    Journal journal('P');
    ASSERT_EQ(events()->Subscribe(0, &journal), 0);
    // Events queued beforehand: the timer is armed, and the queue has
    // something to lose. They fill one block of the queue, so that the post
    // under test needs the next: the queue allocates only then.
    const size_t before = IAPP_interface::CPostFifo<IAPP_interface::PostedEvent>::kBlock;
    ASSERT_LT(before, sizeof g_Log / sizeof g_Log[0]) << "the listener records every event";
    for (size_t i = 1; i <= before; ++i) ASSERT_EQ(core()->PostEvent(1000, i, 0, nullptr), 0);
    uintptr_t attempt = 0;
    const long points = EachAllocationFails(
        [&] {
            g_Stage0 = g_Stage1 = 0;
            return core()->PostEvent(1001, ++attempt, 0, &Completion);
        },
        [&](bool failed, int32_t result) {
            EXPECT_EQ(g_Stage0, 1);
            EXPECT_EQ(g_Stage1, 0) << (failed ? "a post that threw has no stage-1 call"
                                              : "stage 1 comes after the event fired");
            if (!failed) {
                EXPECT_EQ(result, 0);
            }
        });
    EXPECT_GT(points, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_LogSize < before + 1 && std::chrono::steady_clock::now() < deadline) appcore::host::PumpFor(10);
    appcore::host::PumpFor(300);  // time for anything else that might come
    std::vector<std::string> expected;
    for (size_t i = 1; i <= before; ++i) expected.push_back("P:1000:" + std::to_string(i));
    expected.push_back("P:1001:" + std::to_string(attempt));
    EXPECT_EQ(Log(), expected) << "the posts that threw left nothing in the queues";
    EXPECT_EQ(g_Stage1, 1);
    events()->Unsubscribe(&journal);
}

TEST_F(FaultTest, Subscribe) {
    IEvent* ev = events();
    Journal mover('M'), fresh('F'), marker('X');
    ASSERT_EQ(ev->Subscribe(3, &marker), 0);
    ASSERT_EQ(ev->Subscribe(2, &mover), 0);

    // A move from level 2 to 4: it throws, the listener stays where it was.
    const long movePoints = EachAllocationFails([&] { return ev->Subscribe(4, &mover); },
                                                [&](bool failed, int32_t result) {
                                                    ClearLog();
                                                    core()->FireEvent(9, 0, 0, 1);
                                                    if (!failed) {
                                                        EXPECT_EQ(result, 0);
                                                        EXPECT_EQ(Log(), (std::vector<std::string>{"X:9:0", "M:9:0"}));
                                                        return;
                                                    }
                                                    EXPECT_EQ(Log(), (std::vector<std::string>{"M:9:0", "X:9:0"}));
                                                });
    EXPECT_GT(movePoints, 0);

    // A new subscription: it throws, the listener stands nowhere.
    const long newPoints = EachAllocationFails([&] { return ev->Subscribe(0, &fresh); },
                                               [&](bool failed, int32_t result) {
                                                   if (!failed) {
                                                       EXPECT_EQ(result, 0);
                                                       return;
                                                   }
                                                   ClearLog();
                                                   core()->FireEvent(9, 0, 0, 1);
                                                   EXPECT_EQ(Log(), (std::vector<std::string>{"X:9:0", "M:9:0"}));
                                               });
    EXPECT_GT(newPoints, 0);
    ClearLog();
    core()->FireEvent(9, 0, 0, 1);
    EXPECT_EQ(Log(), (std::vector<std::string>{"F:9:0", "X:9:0", "M:9:0"}));
    for (auto* l : {&mover, &fresh, &marker}) EXPECT_EQ(ev->Unsubscribe(l), 0);
}

}  // namespace
}  // namespace test
