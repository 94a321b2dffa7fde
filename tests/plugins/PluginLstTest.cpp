// The plug-in catalogue through the core's "core_pluginlst".
#include <string.h>

#include <memory>

#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::IPluginList;
using IAPP_interface::PluginInfo;

// Records live on the heap at their exact size, so that a sanitizer build
// catches any read past a field at the record's end.
std::unique_ptr<PluginInfo> Record(const WString& name, const WString& path, uint8_t fill = 0xA5) {
    std::unique_ptr<PluginInfo> r(new PluginInfo);
    memset(r.get(), fill, sizeof(PluginInfo));
    // Each reserved byte differs from its neighbour (0xA5, 0xA6, ...), so a copy that is shifted
    // or cut short shows up in SameBytes.
    for (size_t i = 0; i < sizeof r->reserved; ++i) r->reserved[i] = static_cast<uint8_t>(fill + i);
    // Text and its NUL only: the bytes after the NUL keep the fill.
    memcpy(r->name, name.c_str(), (name.size() + 1) * sizeof(WChar));
    // The NUL is copied too, so a path may have at most 1024 units and a name at most 64; one more
    // would write past the field.
    memcpy(r->path, path.c_str(), (path.size() + 1) * sizeof(WChar));
    return r;
}

std::unique_ptr<PluginInfo> Record(const std::string& name, const std::string& path, uint8_t fill = 0xA5) {
    return Record(W(name), W(path), fill);
}

// Compares raw bytes, not text, so a change after a NUL or in the reserved bytes counts as a
// difference.
bool SameBytes(const PluginInfo& a, const PluginInfo& b) { return memcmp(&a, &b, sizeof(PluginInfo)) == 0; }

class PluginLstTest : public CoreFixture {
protected:
    // The base runs first because the service is asked of its module. A failed assertion here
    // keeps the test body from running with a null list.
    void SetUp() override {
        CoreFixture::SetUp();
        list = module.Service<IPluginList>(IAPP_NAME_PLUGINLST);
        ASSERT_NE(list, nullptr);
    }

    // The found record, or null; a miss must leave the destination as it was.
    std::unique_ptr<PluginInfo> Find(const WString& name) {
        // Both records start with the same 0x3C bytes, so after a miss any byte that FindPlugin
        // wrote makes them differ.
        std::unique_ptr<PluginInfo> out(new PluginInfo), before(new PluginInfo);
        memset(out.get(), 0x3C, sizeof(PluginInfo));
        memcpy(before.get(), out.get(), sizeof(PluginInfo));
        if (list->FindPlugin(name.c_str(), *out) == 0) return out;
        EXPECT_TRUE(SameBytes(*out, *before)) << "a miss wrote into the destination";
        return nullptr;
    }
    std::unique_ptr<PluginInfo> Find(const std::string& name) { return Find(W(name)); }

    IPluginList* list = nullptr;
};

TEST_F(PluginLstTest, FindReturnsTheRecordByteForByte) {
    auto added = Record("svc", "svc.dll", 0xA5);
    // A second, equal record serves as the reference, since the one passed to AddPlugin is altered
    // below.
    const auto original = Record("svc", "svc.dll", 0xA5);
    ASSERT_EQ(list->AddPlugin(*added), 0);
    auto found = Find("svc");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(SameBytes(*found, *original)) << "all 2214 bytes, reserved and past the NULs too";

    // Altering the caller's record tests the copy made on adding; altering the found one tests the
    // copy made on finding. Either change would show in the next Find if memory were shared.
    added->reserved[0] ^= 0xFF;
    added->path[0] = 'x';
    found->name[1] = 'X';
    found->reserved[5] ^= 0xFF;
    found = Find("svc");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(SameBytes(*found, *original)) << "the catalogue holds its own copy";
}

TEST_F(PluginLstTest, AddRefusesRecordsWithoutTheirNul) {
    const WString full64(64, WChar('m'));
    const struct {
        const char* what;
        std::unique_ptr<PluginInfo> record;
        int32_t added;
        WString lookup;
        bool found;
    } cases[] = {
        {"empty name", Record(W(""), W("a.dll")), -1, W(""), false},
        {"name without NUL", Record(WString(64, 'n'), W("a.dll")), -1, WString(64, 'n'), false},
        {"path without NUL", Record(W("p"), WString(1024, 'p')), -1, W("p"), false},
        {"64-unit name", Record(full64, W("a.dll")), 0, full64, true},
        {"empty path", Record(W("e"), W("")), 0, W("e"), true},
    };
    // The two records without a NUL fill their field up to the last unit.
    cases[1].record->name[64] = 'n';
    // Record put its NUL at index 1024, after the 1024 characters. It is overwritten here because
    // giving Record 1025 characters would make it write past the field.
    cases[2].record->path[1024] = 'p';
    // All cases share one catalogue, so each uses a name of its own; the lookup then shows that a
    // refused record left no entry.
    for (const auto& c : cases) {
        EXPECT_EQ(list->AddPlugin(*c.record), c.added) << c.what;
        EXPECT_EQ(Find(c.lookup) != nullptr, c.found) << c.what;
    }
    // The name without NUL runs into the path's "a.dll": that is no key either.
    EXPECT_EQ(Find(WString(65, 'n') + W("a.dll")), nullptr);
    // The 64-unit name is in the catalogue by now, so a lookup that cut its key to 64 units would
    // wrongly hit.
    EXPECT_EQ(Find(full64 + W("m")), nullptr) << "a name of 65 units is never found";
}

TEST_F(PluginLstTest, FirstRecordUnderANameStaysUntilRemoved) {
    const auto first = Record("svc", "first.dll", 0x11);
    const auto second = Record("svc", "second.dll", 0x22);
    ASSERT_EQ(list->AddPlugin(*first), 0);
    // 1 says that the name is taken, as against 0 for added and -1 for a malformed record.
    EXPECT_EQ(list->AddPlugin(*second), 1);
    auto found = Find("svc");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(SameBytes(*found, *first));

    EXPECT_EQ(list->RemovePlugin(IAPP_TEXT("svc")), 0);
    // RemovePlugin also returns 0 for an absent name, so only this lookup proves the removal.
    EXPECT_EQ(Find("svc"), nullptr);
    EXPECT_EQ(list->AddPlugin(*second), 0);
    found = Find("svc");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(SameBytes(*found, *second));
}

TEST_F(PluginLstTest, NamesAreExactKeys) {
    const struct {
        const char* name;
        const char* path;
    } entries[] = {
        {"Name", "1.dll"}, {"name", "2.dll"}, {"name ", "3.dll"}, {"other", "3.dll"},
    };
    // Two names share "3.dll", so a path may repeat. Each record is a temporary that is gone
    // before the lookups below, which must find the catalogue's copies.
    for (const auto& e : entries) EXPECT_EQ(list->AddPlugin(*Record(e.name, e.path)), 0) << e.name;
    for (const auto& e : entries) {
        auto found = Find(e.name);
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_EQ(U8(found->path), e.path) << e.name;
    }
    // Near misses of the stored names: other case, a prefix, a leading space and the empty name.
    for (const char* absent : {"NAME", "nam", " name", ""}) EXPECT_EQ(Find(absent), nullptr) << absent;
}

TEST_F(PluginLstTest, NullAbsentAndEmptyNames) {
    ASSERT_EQ(list->AddPlugin(*Record("svc", "svc.dll")), 0);
    // Left unset because the null lookup fails and nothing reads it.
    PluginInfo out;
    EXPECT_EQ(list->FindPlugin(nullptr, out), -1);
    EXPECT_EQ(list->RemovePlugin(nullptr), -1);
    // Removing a name that is not there succeeds, unlike a null name, which gives -1.
    EXPECT_EQ(list->RemovePlugin(IAPP_TEXT("absent")), 0);
    EXPECT_EQ(list->RemovePlugin(IAPP_TEXT("")), 0);
    EXPECT_NE(Find("svc"), nullptr) << "removing other names leaves it";
}

TEST_F(PluginLstTest, RecordsOutliveDestroy) {
    ASSERT_EQ(list->AddPlugin(*Record("svc", "svc.dll")), 0);
    module.Destroy();
    // The list pointer was taken before Destroy, so the interface as well as its records must
    // still work after it.
    EXPECT_NE(Find("svc"), nullptr);
}

}  // namespace
}  // namespace test
