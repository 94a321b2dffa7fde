// Every operation given bad input: a clear result, no crash, nothing lost,
// and the core usable afterwards.
#include <stdint.h>
#include <string.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>

#include "host/FileSystem.h"
#include "host/Process.h"
#include "support/CoreModule.h"
#include "support/Watchdog.h"

namespace test {
namespace {

using IAPP_interface::IEvent;
using IAPP_interface::IPluginList;
using IAPP_interface::IPluginMagr;
using IAPP_interface::PluginInfo;

int g_Object, g_Kept;

WString Units(size_t n, char c = 'n') { return WString(n, static_cast<WChar>(c)); }

// A record whose fields hold exactly the given units; a text as long as its
// field leaves no room for the NUL.
PluginInfo Record(const WString& name, const WString& path) {
    PluginInfo info;
    memset(&info, 0, sizeof info);
    memcpy(info.name, name.data(), std::min(name.size(), size_t(IAPP_interface::IAPP_PLUGIN_NAME_CHARS)) * sizeof(WChar));
    memcpy(info.path, path.data(), std::min(path.size(), size_t(IAPP_interface::IAPP_PLUGIN_PATH_CHARS)) * sizeof(WChar));
    return info;
}

class CountingListener : public IAPP_interface::IEventListener {
public:
    void OnEvent(uint32_t, uintptr_t, uintptr_t) override { ++heard; }
    int heard = 0;
};

class BadInputTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        list = module.Service<IPluginList>(IAPP_NAME_PLUGINLST);
        magr = module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(magr, nullptr);
        // Something to lose: an entry, a record and a listener made beforehand.
        kept = core()->RegisterInterface(IAPP_TEXT("kept"), &g_Kept);
        ASSERT_NE(kept, nullptr);
        const PluginInfo record = Record(W("kept_record"), W("kept_path"));
        ASSERT_EQ(list->AddPlugin(record), 0);
        ASSERT_EQ(events()->Subscribe(1, &listener), 0);
    }
    void TearDown() override {
        if (events()) events()->Unsubscribe(&listener);
        CoreFixture::TearDown();
    }

    // Nothing made in SetUp was lost, and every service still works.
    void ExpectIntactAndUsable() {
        void* out = nullptr;
        EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("kept"), &out), 0);
        EXPECT_EQ(out, &g_Kept);
        PluginInfo found;
        EXPECT_EQ(list->FindPlugin(IAPP_TEXT("kept_record"), found), 0);
        EXPECT_EQ(U8(found.path), "kept_path");
        const int before = listener.heard;
        EXPECT_EQ(core()->FireEvent(77, 0, 0, 1), 0);
        EXPECT_EQ(listener.heard, before + 1);

        void* h = core()->RegisterInterface(IAPP_TEXT("after"), &g_Object);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(core()->UnregisterInterface(h), 0);
        const WString good = PluginPath("hard_plugin");
        EXPECT_EQ(magr->LoadPlugin(good.c_str()), 0);
        EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("hard_svc"), &out), 0);
        EXPECT_EQ(magr->UnloadPlugin(good.c_str()), 0);
    }

    IPluginList* list = nullptr;
    IPluginMagr* magr = nullptr;
    void* kept = nullptr;
    CountingListener listener;
};

TEST_F(BadInputTest, NullPointersAreRefusedByEveryOperation) {
    void* out = &g_Object;
    PluginInfo info = Record(W("untouched"), W("p"));
    const PluginInfo before = info;
    EXPECT_EQ(core()->RegisterInterface(nullptr, &g_Object), nullptr);
    EXPECT_EQ(core()->RegisterInterface(IAPP_TEXT("x"), nullptr), nullptr);
    EXPECT_EQ(core()->UnregisterInterface(nullptr), -1);
    EXPECT_EQ(core()->QueryInterface(nullptr, &out), -1);
    EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("kept"), nullptr), -1);
    EXPECT_EQ(out, &g_Object);
    EXPECT_EQ(events()->Subscribe(0, nullptr), -1);
    EXPECT_EQ(events()->Unsubscribe(nullptr), -1);
    EXPECT_EQ(list->RemovePlugin(nullptr), -1);
    EXPECT_EQ(list->FindPlugin(nullptr, info), -1);
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(magr->LoadPlugin(nullptr), -1);
    EXPECT_EQ(magr->UnloadPlugin(nullptr), -1);
    EXPECT_EQ(core()->PostEvent(5, 0, 0, nullptr), 0) << "a null callback is allowed";
    EXPECT_EQ(listener.heard, 0) << "no refusal was announced";
    ExpectIntactAndUsable();
}

// The registry has no length limit; the catalogue's fields hold 64 and 1024
// units of text and refuse a field without its NUL.
TEST_F(BadInputTest, NameAndPathLengthsAtTheirLimits) {
    for (size_t n : {size_t(0), size_t(64), size_t(65), size_t(1025)}) {
        const WString name = Units(n);
        void* h = core()->RegisterInterface(name.c_str(), &g_Object);
        ASSERT_NE(h, nullptr) << n;
        void* out = nullptr;
        EXPECT_EQ(core()->QueryInterface(name.c_str(), &out), 0) << n;
        EXPECT_EQ(core()->UnregisterInterface(h), 0) << n;
        EXPECT_EQ(core()->QueryInterface(name.c_str(), &out), -1) << n;
    }

    struct Case {
        size_t nameUnits, pathUnits;
        int32_t added;
    } cases[] = {
        {0, 4, -1},     // empty name
        {64, 4, 0},     // longest name
        {65, 4, -1},    // no NUL within the name field
        {3, 0, 0},      // empty path: the list never looks at it
        {4, 1024, 0},   // longest path
        {5, 1025, -1},  // no NUL within the path field
    };
    char letter = 'a';  // each case a name of its own
    for (const Case& c : cases) {
        const PluginInfo record = Record(Units(c.nameUnits, letter++), Units(c.pathUnits, 'p'));
        EXPECT_EQ(list->AddPlugin(record), c.added) << c.nameUnits << "/" << c.pathUnits;
        PluginInfo found;
        const WString key(record.name, std::min(c.nameUnits, size_t(64)));
        EXPECT_EQ(list->FindPlugin(key.c_str(), found), c.added == 0 ? 0 : -1)
            << c.nameUnits << "/" << c.pathUnits;
    }
    PluginInfo found;
    EXPECT_EQ(list->FindPlugin(Units(65, 'b').c_str(), found), -1) << "no key is longer than 64 units";

    // Paths of 1024 and 1025 units name no file: the load fails cleanly, also
    // on demand through a record.
    for (size_t n : {size_t(1024), size_t(1025)}) {
        const WString path = Units(n, 'q');
        EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1) << n;
        EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0) << n;
    }
    void* out = nullptr;
    EXPECT_EQ(core()->QueryInterface(Units(4, 'e').c_str(), &out), -1) << "its record names no file";
    ExpectIntactAndUsable();
}

// Writes a file that is no library next to the tests.
WString NotALibrary() {
    const WString path = ModulePath("hard_not_a_library.bin");
    std::ofstream(platform::ToUtf8(path), std::ios::binary) << "this is not a library\n";
    return path;
}

TEST_F(BadInputTest, FilesThatAreNoWorkingPlugIn) {
    const WString paths[] = {
        ModulePath("hard_missing_plugin.bin"),
        NotALibrary(),
        PluginPath("hard_noexports"),
        PluginPath("hard_throws"),
    };
    for (const WString& path : paths) {
        SCOPED_TRACE(U8(path.c_str()));
        EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1);
        EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1) << "tried again from the start, failing again";
        EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0) << "it never was loaded";

        // On demand, through the catalogue.
        const PluginInfo record = Record(W("broken"), path);
        ASSERT_EQ(list->AddPlugin(record), 0);
        void* out = &g_Object;
        EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("broken"), &out), -1);
        EXPECT_EQ(out, &g_Object);
        EXPECT_EQ(list->RemovePlugin(IAPP_TEXT("broken")), 0);
    }
    ExpectIntactAndUsable();
}

// A plug-in file cut short, as by an interrupted copy. The loader maps a file
// in segments and faults on a page past its end, so a cut anywhere must be
// caught before: every prefix of a real plug-in is either refused, leaving
// nothing behind, or (once all it loads is there) a plug-in that works.
TEST_F(BadInputTest, PlugInFilesCutShortAreRefusedOrWholeNeverACrash) {
    std::string whole;
    ASSERT_TRUE(appcore::host::ReadFile(PluginPath("hard_plugin"), &whole));
    std::vector<size_t> lengths = {0, 1, 4, 16, 63, 64, 100, 400};
    for (size_t n = 512; n < whole.size(); n += 512) lengths.push_back(n);
    lengths.push_back(whole.size());
    size_t firstLoaded = 0;
    for (size_t n : lengths) {
        SCOPED_TRACE(std::to_string(n) + " of " + std::to_string(whole.size()) + " bytes");
        // A file of its own for every length: a library that loaded stays
        // mapped while it is loaded, and a file must not change under a mapping.
        const WString path = PluginPath("hard_cut_" + std::to_string(n));
        ASSERT_TRUE(appcore::host::WriteFile(path, whole.substr(0, n)));
        const int32_t loaded = magr->LoadPlugin(path.c_str());
        void* out = nullptr;
        if (loaded == 0) {
            if (!firstLoaded) firstLoaded = n;
            EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("hard_svc"), &out), 0) << "loaded, so it started";
            EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
        } else {
            EXPECT_EQ(loaded, -1);
            EXPECT_EQ(firstLoaded, 0u) << "refused although a shorter copy, from " << firstLoaded << " bytes, loaded";
            EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0) << "it never was loaded";
            // On demand, through the catalogue, as well.
            ASSERT_EQ(list->AddPlugin(Record(W("cut"), path)), 0);
            EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("cut"), &out), -1);
            EXPECT_EQ(list->RemovePlugin(IAPP_TEXT("cut")), 0);
        }
        EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("hard_svc"), &out), -1) << "nothing of it is left";
        appcore::host::RemoveFile(path);
    }
    EXPECT_NE(firstLoaded, 0u) << "the whole file loads";
    EXPECT_GT(firstLoaded, 64u) << "a copy without all its headers is refused";
    ExpectIntactAndUsable();
}

// A directory or a device is no plug-in, and trying one neither blocks nor
// leaves anything behind. A FIFO, opened for reading, would block until
// someone writes to it.
TEST_F(BadInputTest, PathsThatAreNoFileAreRefusedWithoutBlocking) {
    std::vector<WString> paths = {ModulePath("")};
#if defined(_WIN32)
    paths.push_back(W("NUL"));
#else
    paths.push_back(W("/dev/null"));
    const WString fifo = ModulePath("hard_fifo_" + std::to_string(appcore::host::CurrentProcessId()));
    ASSERT_EQ(mkfifo(platform::ToUtf8(fifo).c_str(), 0600), 0);
    paths.push_back(fifo);
#endif
    for (const WString& path : paths) {
        SCOPED_TRACE(U8(path.c_str()));
        {
            Watchdog watchdog("LoadPlugin(\"" + U8(path.c_str()) + "\")", std::chrono::seconds(30));
            EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1);
        }
        EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0) << "it never was loaded";
    }
#if !defined(_WIN32)
    appcore::host::RemoveFile(fifo);
#endif
    ExpectIntactAndUsable();
}

TEST_F(BadInputTest, OutOfRangeLevelsAndUnknownHandles) {
    CountingListener other;
    for (int32_t level : {-1, 6, INT32_MIN, INT32_MAX}) EXPECT_EQ(events()->Subscribe(level, &other), -1) << level;
    EXPECT_EQ(events()->Unsubscribe(&other), -1) << "it never stood on a level";
    int notAHandle = 0;
    EXPECT_EQ(core()->UnregisterInterface(&notAHandle), 0);
    EXPECT_EQ(core()->UnregisterInterface(&g_Kept), 0) << "the interface pointer is no handle";
    EXPECT_EQ(listener.heard, 0) << "nothing was withdrawn, nothing announced";
    ExpectIntactAndUsable();
}

}  // namespace
}  // namespace test
