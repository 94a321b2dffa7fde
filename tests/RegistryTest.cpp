// The interface registry, through the core's operations and on its own.
#include <atomic>
#include <thread>
#include <vector>

#include "core/InterfaceMap.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::CInterfaceMap;

// Registers the addresses of plain ints under names and checks, by comparing pointers, which of
// them a lookup gives back; the ints' values play no part. The fixture tests go through the core,
// while the last two drive a CInterfaceMap directly with Insert, Find, Remove and Clear. On both
// roads registration returns a handle, and that handle is what withdraws the entry later, so a
// test that withdraws has to keep it.
int g_A, g_B, g_C;

class RegistryTest : public CoreFixture {
protected:
    // A failed query gives nullptr. A query that reports success without writing its result gives
    // 0x1, which matches neither nullptr nor a registered object, so either kind of check fails.
    void* Lookup(const WChar* name) {
        void* p = reinterpret_cast<void*>(0x1);  // shows whether *out is written
        return core()->QueryInterface(name, &p) == 0 ? p : nullptr;
    }
};

TEST_F(RegistryTest, DuplicateNameIsRefusedAndFirstBindingStays) {
    void* h = core()->RegisterInterface(IAPP_TEXT("svc"), &g_A);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h, static_cast<void*>(&g_A)) << "the handle is not the interface pointer";
    EXPECT_EQ(core()->RegisterInterface(IAPP_TEXT("svc"), &g_B), nullptr);
    EXPECT_EQ(Lookup(IAPP_TEXT("svc")), &g_A);
}

TEST_F(RegistryTest, NamesCompareExactlyByCodeUnit) {
    struct Case {
        const WChar* name;
        void* object;
    } cases[] = {
        {IAPP_TEXT("Name"), &g_A},
        {IAPP_TEXT("name"), &g_B},
        {IAPP_TEXT("name "), &g_C},
        {IAPP_TEXT(""), &g_A},
        {IAPP_TEXT("\u00e9"), &g_B},       // precomposed
        {IAPP_TEXT("e\u0301"), &g_C},      // decomposed: another name
        {IAPP_TEXT("\xffff"), &g_A},       // compares as unsigned
        {IAPP_TEXT("\U0001F600"), &g_B},   // surrogate pair
    };
    // All names go in before the first lookup. If two of them counted as equal, such as "name" and
    // "name " with its trailing space, the second would be refused here as a duplicate.
    for (const Case& c : cases)
        EXPECT_NE(core()->RegisterInterface(c.name, c.object), nullptr) << U8(c.name);
    for (const Case& c : cases) EXPECT_EQ(Lookup(c.name), c.object) << U8(c.name);
    EXPECT_EQ(Lookup(IAPP_TEXT("NAME")), nullptr);
    EXPECT_EQ(Lookup(IAPP_TEXT("nam")), nullptr);
}

TEST_F(RegistryTest, WithdrawalIsByHandleOnly) {
    void* h = core()->RegisterInterface(IAPP_TEXT("svc"), &g_A);
    ASSERT_NE(h, nullptr);
    // The result is 0 although nothing was removed, so only the lookup that follows shows that the
    // entry stayed.
    EXPECT_EQ(core()->UnregisterInterface(&g_A), 0) << "the interface pointer matches nothing";
    EXPECT_EQ(Lookup(IAPP_TEXT("svc")), &g_A);
    EXPECT_EQ(core()->UnregisterInterface(h), 0);
    EXPECT_EQ(Lookup(IAPP_TEXT("svc")), nullptr);
    EXPECT_EQ(core()->UnregisterInterface(h), 0) << "a second withdrawal finds nothing";
    EXPECT_NE(core()->RegisterInterface(IAPP_TEXT("svc"), &g_B), nullptr);
    EXPECT_EQ(Lookup(IAPP_TEXT("svc")), &g_B);
}

TEST_F(RegistryTest, NullArgumentsAreRefused) {
    void* out = &g_C;
    EXPECT_EQ(core()->RegisterInterface(nullptr, &g_A), nullptr);
    EXPECT_EQ(core()->RegisterInterface(IAPP_TEXT("svc"), nullptr), nullptr);
    EXPECT_EQ(core()->UnregisterInterface(nullptr), -1);
    EXPECT_EQ(core()->QueryInterface(nullptr, &out), -1);
    // The name is one the core itself publishes, so the -1 comes from the null result pointer and
    // not from an unknown name.
    EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("core_eventmagr"), nullptr), -1);
    EXPECT_EQ(out, &g_C);
    EXPECT_EQ(Lookup(IAPP_TEXT("svc")), nullptr) << "nothing was registered";
}

TEST_F(RegistryTest, TwoThreadsRegisteringOneNameExactlyOneWins) {
    for (int round = 0; round < 50; ++round) {
        // Entries are not withdrawn between rounds, so each round needs a new name; with an old
        // one both threads would be refused.
        const WString name = W("race" + std::to_string(round));
        std::atomic<int> ready{0};
        void* handles[2] = {nullptr, nullptr};
        int objects[2];
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                // Spins until both threads have arrived, so that the two registrations start as
                // close together as possible.
                while (ready.load() < 2) {
                }
                handles[t] = core()->RegisterInterface(name.c_str(), &objects[t]);
            });
        }
        for (auto& th : threads) th.join();
        // Compares two truth values: they differ only when one handle is null and the other is
        // not. Two winners (false, false) and two losers (true, true) both fail.
        ASSERT_NE(handles[0] == nullptr, handles[1] == nullptr) << "round " << round;
        const int winner = handles[0] ? 0 : 1;
        EXPECT_EQ(Lookup(name.c_str()), &objects[winner]);
    }
}

// Clear is reached only through the module's unload, so it is checked on a
// registry of its own.
TEST(InterfaceMapTest, ClearEmptiesEverything) {
    CInterfaceMap map(nullptr);
    std::vector<void*> handles;
    const char* names[] = {"a", "b", "c"};
    for (const char* n : names) handles.push_back(map.Insert(W(n), &g_A));
    for (void* h : handles) ASSERT_NE(h, nullptr);
    map.Clear();
    for (const char* n : names) EXPECT_EQ(map.Find(W(n)), nullptr);
    WString name = W("untouched");
    // Handles from before Clear match nothing, and a Remove that finds nothing must leave the
    // caller's string alone.
    for (void* h : handles) EXPECT_EQ(map.Remove(h, name), 0);
    EXPECT_EQ(U8(name.c_str()), "untouched");
    EXPECT_NE(map.Insert(W("a"), &g_B), nullptr) << "usable after Clear";
}

TEST(InterfaceMapTest, RemoveReportsTheName) {
    CInterfaceMap map(nullptr);
    void* h = map.Insert(W("x"), &g_A);
    // Starts empty, so the "x" checked below can only have been written by Remove.
    WString name;
    EXPECT_EQ(map.Remove(h, name), 1);
    EXPECT_EQ(U8(name.c_str()), "x");
    name = W("kept");
    EXPECT_EQ(map.Remove(h, name), 0);
    EXPECT_EQ(U8(name.c_str()), "kept");
}

}  // namespace
}  // namespace test
