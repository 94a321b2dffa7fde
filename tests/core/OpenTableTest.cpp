// The open-addressed table under the registry and the event manager's
// listener index, the name hash, and the registry's look-ups beside changes.
#include <stdint.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/InterfaceMap.h"
#include "core/OpenTable.h"
#include "core/WName.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::CInterfaceMap;
using IAPP_interface::COpenTable;
using IAPP_interface::CPointerMap;
using IAPP_interface::NameHash;

// Records that carry the hash they are given, so that a test chooses their
// homes: runs that share a home, that meet, and that go round the end.
struct Keyed {
    uint32_t key = 0;  // 0 where the place is free
    uint32_t hash = 0;
};
struct KeyedTraits {
    static bool Empty(const Keyed& r) { return r.key == 0; }
    static size_t Hash(const Keyed& r) { return r.hash; }
    static void Clear(Keyed& r) { r.key = 0; }
};
typedef COpenTable<Keyed, KeyedTraits> Table;

struct Is {
    uint32_t key;
    bool operator()(const Keyed& r) const { return r.key == key; }
};

void ExpectSame(const Table& table, const std::map<uint32_t, uint32_t>& model, const char* when) {
    ASSERT_EQ(table.Size(), model.size()) << when;
    for (const auto& m : model) {
        const Keyed* r = table.Find(m.second, Is{m.first});
        ASSERT_NE(r, nullptr) << when << ": key " << m.first << " home " << m.second;
        EXPECT_EQ(r->hash, m.second);
    }
    size_t visited = 0;
    table.ForEach([&](const Keyed& r) {
        ++visited;
        EXPECT_EQ(model.count(r.key), 1u) << when << ": a record nobody put in, " << r.key;
    });
    EXPECT_EQ(visited, model.size()) << when;
}

// Erasing moves the records behind the hole back only where their home
// allows: every erase order over crowded homes, the end of the array
// included, leaves every other record findable.
TEST(OpenTableTest, EraseKeepsEveryOtherRecordFindable) {
    const struct {
        const char* what;
        std::vector<uint32_t> homes;  // of keys 1, 2, ... in the 16-place array
    } cases[] = {
        {"one home", {3, 3, 3, 3}},
        {"two runs that meet", {2, 2, 3, 3, 4, 2}},
        {"round the end", {15, 15, 14, 0, 15, 1}},
        {"homes behind and ahead", {5, 7, 5, 6, 7, 5, 8}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> order(c.homes.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i + 1);
        do {
            Table table;
            std::map<uint32_t, uint32_t> model;
            for (uint32_t key = 1; key <= c.homes.size(); ++key) {
                ASSERT_TRUE(table.Insert(Keyed{key, c.homes[key - 1]}, Is{key}).second);
                model[key] = c.homes[key - 1];
            }
            ASSERT_EQ(table.Capacity(), 16u) << "the homes are places of a 16-place array";
            for (uint32_t key : order) {
                ASSERT_TRUE(table.Erase(model[key], Is{key})) << c.what;
                model.erase(key);
                ExpectSame(table, model, c.what);
                EXPECT_FALSE(table.Erase(c.homes[key - 1], Is{key})) << c.what << ": erased twice";
            }
        } while (std::next_permutation(order.begin(), order.end()) && c.homes.size() <= 6);
    }
}

// Random inserts and erases beside a plain map, through growth; hashes are
// drawn from few bits so that runs grow long.
TEST(OpenTableTest, FollowsAPlainMapThroughGrowth) {
    std::mt19937 random(7);
    Table table;
    std::map<uint32_t, uint32_t> model;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t key = random() % 3000 + 1;
        const uint32_t hash = random() % 64 == 0 ? 0xFFFFFFFFu : (key * 2654435761u) >> (random() % 2 ? 20 : 0);
        auto known = model.find(key);
        if (known == model.end()) {
            ASSERT_TRUE(table.Insert(Keyed{key, hash}, Is{key}).second);
            model[key] = hash;
        } else if (random() % 3 == 0) {
            const std::pair<Keyed*, bool> in = table.Insert(Keyed{key, known->second}, Is{key});
            ASSERT_FALSE(in.second) << "a key already there";
            EXPECT_EQ(in.first->key, key);
        } else {
            ASSERT_TRUE(table.Erase(known->second, Is{key}));
            model.erase(known);
        }
        ASSERT_LE(2 * table.Size(), table.Capacity()) << "at most half full";
        if (step % 1000 == 0) ExpectSame(table, model, "during");
    }
    ExpectSame(table, model, "after");
    table.Empty();
    ExpectSame(table, {}, "emptied");
}

struct Value {
    int n;
};
TEST(OpenTableTest, PointerMapKeepsTheFirstValueAndForgetsOnErase) {
    int objects[100];
    CPointerMap<int, Value> map;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(map.Insert(&objects[i], Value{i}).second);
    const std::pair<Value*, bool> again = map.Insert(&objects[5], Value{-1});
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first->n, 5);
    int outside = 0;
    map.Erase(&outside);  // not a member
    EXPECT_EQ(map.Size(), 100u);
    for (int i = 0; i < 100; i += 2) map.Erase(&objects[i]);
    for (int i = 0; i < 100; ++i) {
        Value* v = map.Find(&objects[i]);
        if (i % 2) {
            ASSERT_NE(v, nullptr) << i;
            EXPECT_EQ(v->n, i);
        } else {
            EXPECT_EQ(v, nullptr) << i;
        }
    }
    CPointerMap<int, Value> other;
    other.Swap(map);
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.Find(&objects[1]), nullptr);
    int visits = 0;
    other.ForEach([&](int* key, const Value& v) {
        EXPECT_EQ(key, &objects[v.n]);
        ++visits;
    });
    EXPECT_EQ(visits, 50);
}

// Names that differ in one code unit anywhere, or in length alone, hash
// apart, short and long alike.
TEST(OpenTableTest, NameHashTellsNearNamesApart) {
    std::set<uint64_t> seen;
    size_t names = 0;
    for (size_t length = 0; length <= 72; ++length) {
        WString base(length, static_cast<WChar>('a'));
        seen.insert(NameHash(base.data(), base.size()));
        ++names;
        for (size_t at = 0; at < length; ++at) {
            for (unsigned unit : {0x62u, 0x100u | 0x61u, 0xD800u}) {
                WString changed = base;
                changed[at] = static_cast<WChar>(unit);
                seen.insert(NameHash(changed.data(), changed.size()));
                ++names;
            }
        }
    }
    EXPECT_EQ(seen.size(), names);
}

// Look-ups on several threads while another registers and withdraws names,
// growing the table and shrinking it: a name that stays registered is
// always found with its pointer, one that comes and goes is found with its
// own pointer or not at all.
TEST(OpenTableTest, RegistryLookupsBesideChanges) {
    CInterfaceMap map(nullptr);
    enum { kSteady = 64, kChurn = 600 };
    static int objects[kSteady + kChurn];
    std::vector<WString> names;
    for (int i = 0; i < kSteady + kChurn; ++i) names.push_back(W("an interface of thirty units " + std::to_string(i)));
    for (int i = 0; i < kSteady; ++i) ASSERT_NE(map.Insert(names[i], &objects[i]), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            for (unsigned i = t; !stop.load(std::memory_order_relaxed); i += 7) {
                const int steady = i % kSteady, churn = kSteady + i % kChurn;
                if (map.Find(names[steady]) != &objects[steady]) ++wrong;
                void* found = map.Find(names[churn]);
                if (found && found != &objects[churn]) ++wrong;
            }
        });
    }
    for (int round = 0; round < 6; ++round) {
        std::vector<void*> handles;
        for (int i = kSteady; i < kSteady + kChurn; ++i) handles.push_back(map.Insert(names[i], &objects[i]));
        for (void* h : handles) {
            CInterfaceMap::Withdrawn gone;
            ASSERT_EQ(map.Remove(h, gone), 1);
        }
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kSteady; ++i) EXPECT_EQ(map.Find(names[i]), &objects[i]);
    EXPECT_EQ(map.Find(names[kSteady]), nullptr);
}

// More threads than the read gate has stripes: those past them share
// stripes, and a change still waits for every reader in.
TEST(OpenTableTest, RegistryLookupsFromMoreThreadsThanStripes) {
    CInterfaceMap map(nullptr);
    static int steady, passing;
    const WString name = W("an interface that stays registered"), other = W("an interface that comes and goes");
    ASSERT_NE(map.Insert(name, &steady), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread writer([&] {
        while (!stop.load()) {
            void* h = map.Insert(other, &passing);
            CInterfaceMap::Withdrawn gone;
            if (!h || map.Remove(h, gone) != 1) ++wrong;
        }
    });
    const int threads = 2 * IAPP_interface::CReadGate::kStripes + 8;
    for (int batch = 0; batch < threads; batch += 8) {
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    if (map.Find(name) != &steady) ++wrong;
                    void* found = map.Find(other);
                    if (found && found != &passing) ++wrong;
                }
            });
        }
        for (std::thread& t : readers) t.join();
    }
    stop = true;
    writer.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace test
