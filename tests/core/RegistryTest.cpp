// The interface registry, through the core's operations and on its own.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/InterfaceMap.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::CInterfaceMap;

int g_A, g_B, g_C;

class RegistryTest : public CoreFixture {
protected:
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
    for (const Case& c : cases)
        EXPECT_NE(core()->RegisterInterface(c.name, c.object), nullptr) << U8(c.name);
    for (const Case& c : cases) EXPECT_EQ(Lookup(c.name), c.object) << U8(c.name);
    EXPECT_EQ(Lookup(IAPP_TEXT("NAME")), nullptr);
    EXPECT_EQ(Lookup(IAPP_TEXT("nam")), nullptr);
}

TEST_F(RegistryTest, WithdrawalIsByHandleOnly) {
    void* h = core()->RegisterInterface(IAPP_TEXT("svc"), &g_A);
    ASSERT_NE(h, nullptr);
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
    EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("core_eventmagr"), nullptr), -1);
    EXPECT_EQ(out, &g_C);
    EXPECT_EQ(Lookup(IAPP_TEXT("svc")), nullptr) << "nothing was registered";
}

TEST_F(RegistryTest, TwoThreadsRegisteringOneNameExactlyOneWins) {
    for (int round = 0; round < 50; ++round) {
        const WString name = W("race" + std::to_string(round));
        std::atomic<int> ready{0};
        void* handles[2] = {nullptr, nullptr};
        int objects[2];
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                handles[t] = core()->RegisterInterface(name.c_str(), &objects[t]);
            });
        }
        for (auto& th : threads) th.join();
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
    CInterfaceMap::Withdrawn gone;
    for (void* h : handles) EXPECT_EQ(map.Remove(h, gone), 0);
    EXPECT_EQ(gone.Name(), nullptr);
    void* again = map.Insert(W("a"), &g_B);
    EXPECT_NE(again, nullptr) << "usable after Clear";
    for (void* h : handles) EXPECT_NE(h, again) << "a handle from before Clear matches nothing after it";
}

TEST(InterfaceMapTest, RemoveReportsTheName) {
    CInterfaceMap map(nullptr);
    // Short names live in the entry itself, long ones beside it.
    for (const std::string& text : {std::string("x"), std::string(25, 's'), std::string(26, 'l'), std::string(300, 'L')}) {
        void* h = map.Insert(W(text), &g_A);
        ASSERT_NE(h, nullptr) << text.size();
        EXPECT_EQ(map.Find(W(text)), &g_A) << text.size();
        CInterfaceMap::Withdrawn gone;
        EXPECT_EQ(map.Remove(h, gone), 1);
        EXPECT_EQ(U8(gone.Name()), text);
        CInterfaceMap::Withdrawn second;
        EXPECT_EQ(map.Remove(h, second), 0);
        EXPECT_EQ(second.Name(), nullptr) << "untouched";
        EXPECT_EQ(U8(gone.Name()), text) << "the first withdrawal's name outlives the second";
    }
}

// Handles are numbers that the registry looks up, never pointers it
// follows: anything may be passed back, and one that was taken back never
// matches again, not even when its slot holds a new entry.
TEST(InterfaceMapTest, StaleAndForeignHandlesMatchNothing) {
    CInterfaceMap map(nullptr);
    void* first = map.Insert(W("svc"), &g_A);
    CInterfaceMap::Withdrawn gone;
    ASSERT_EQ(map.Remove(first, gone), 1);
    void* second = map.Insert(W("svc"), &g_B);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    int local = 0;
    const uintptr_t bits = reinterpret_cast<uintptr_t>(second);
    void* strangers[] = {
        first,                                   // taken back; its slot is in use again
        &local, &g_B,                            // addresses
        reinterpret_cast<void*>(uintptr_t(1)),   // a slot's first generation
        reinterpret_cast<void*>(~uintptr_t(0)),  // far beyond the table
        reinterpret_cast<void*>(bits + 1),       // the next slot, never handed out
        reinterpret_cast<void*>(bits ^ (uintptr_t(1) << CInterfaceMap::kIndexBits)),  // another generation
    };
    for (void* h : strangers) {
        CInterfaceMap::Withdrawn none;
        EXPECT_EQ(map.Remove(h, none), 0) << h;
    }
    EXPECT_EQ(map.Find(W("svc")), &g_B);
    EXPECT_EQ(map.Remove(second, gone), 1);
}

// The sweep of a leaving image finds its entries by address: exactly those
// in [begin, end), across the edges of the index's blocks, also after other
// entries came and went beside them ("next" is withdrawn by its handle
// before the sweep); the names come in their order, and every other entry
// keeps its handle.
TEST(InterfaceMapTest, RemoveWithinTakesExactlyTheRange) {
    CInterfaceMap map(nullptr);
    const uintptr_t begin = 0x10000000u, end = begin + 0x30000u;
    auto at = [](uintptr_t a) { return reinterpret_cast<void*>(a); };
    const struct {
        const char* name;
        uintptr_t address;
        bool inside;
    } entries[] = {
        {"before", begin - 1, false},  {"first", begin, true},         {"edge", begin + 0xFFFF, true},
        {"next", begin + 0x10000, true}, {"shared", begin + 0x10000, true}, {"last", end - 1, true},
        {"end", end, false},           {"far", begin + 0x100000, false}, {"top", ~uintptr_t(0), false},
    };
    std::map<std::string, void*> handles;
    for (const auto& e : entries) {
        // A neighbour in the same block that goes again at once, moving the
        // block's items about.
        void* passing = map.Insert(W(std::string("passing ") + e.name), at(e.address));
        handles[e.name] = map.Insert(W(e.name), at(e.address));
        ASSERT_NE(handles[e.name], nullptr) << e.name;
        CInterfaceMap::Withdrawn gone;
        ASSERT_EQ(map.Remove(passing, gone), 1) << e.name;
    }
    CInterfaceMap::Withdrawn withdrawn;
    ASSERT_EQ(map.Remove(handles["next"], withdrawn), 1);
    std::vector<WString> names;
    map.RemoveWithin(begin, end, names);
    std::vector<std::string> taken;
    for (const WString& n : names) taken.push_back(U8(n.c_str()));
    EXPECT_EQ(taken, (std::vector<std::string>{"edge", "first", "last", "shared"}));
    for (const auto& e : entries) {
        EXPECT_EQ(map.Find(W(e.name)), e.inside ? nullptr : at(e.address)) << e.name;
        CInterfaceMap::Withdrawn gone;
        EXPECT_EQ(map.Remove(handles[e.name], gone), e.inside ? 0 : 1) << e.name;
        if (!e.inside) handles[e.name] = map.Insert(W(e.name), at(e.address));
    }
    names.clear();
    map.RemoveWithin(0, ~uintptr_t(0), names);
    taken.clear();
    for (const WString& n : names) taken.push_back(U8(n.c_str()));
    EXPECT_EQ(taken, (std::vector<std::string>{"before", "end", "far"})) << "all but the top address";
    EXPECT_EQ(map.Find(W("top")), at(~uintptr_t(0)));
}

// A slot that has had its last generation retires: however often the same
// name comes and goes, no two registrations share a handle, and no
// generation outgrows the bits it has.
TEST(InterfaceMapTest, ASlotRetiresAfterItsLastGeneration) {
    const uint32_t last = 3;
    CInterfaceMap map(nullptr, last);
    std::vector<void*> handed;
    for (int round = 0; round < 12; ++round) {
        void* h = map.Insert(W("svc"), &g_A);
        ASSERT_NE(h, nullptr) << round;
        EXPECT_LE(reinterpret_cast<uintptr_t>(h) >> CInterfaceMap::kIndexBits, last) << round;
        for (void* before : handed) ASSERT_NE(h, before) << round;
        handed.push_back(h);
        CInterfaceMap::Withdrawn gone;
        ASSERT_EQ(map.Remove(h, gone), 1) << round;
    }
    for (void* h : handed) {
        CInterfaceMap::Withdrawn none;
        EXPECT_EQ(map.Remove(h, none), 0);
    }
}

}  // namespace
}  // namespace test
