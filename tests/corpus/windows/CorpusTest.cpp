// The Windows corpus: the same plug-in built by each compiler, linker and
// option of Corpus.cmake. Every file that the bare loader loads in a child
// process loads through LoadPlugin too and answers; a plug-in whose own DLL
// beside it is damaged is refused, naming that DLL.
#include <windows.h>

#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/FileSystem.h"
#include "platform/DynamicLibrary.h"
#include "support/BareLoader.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::IPluginMagr;

struct CorpusAnswer {
    int32_t(IAPP_CDECL* answer)(int32_t question);
};

class CorpusTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        magr = module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
        ASSERT_NE(magr, nullptr);
    }

    // LoadPlugin, the answer through the interface that Dll_Startup
    // registered, and UnloadPlugin.
    void LoadsAndAnswers(const WString& path) {
        ASSERT_EQ(magr->LoadPlugin(path.c_str()), 0);
        void* found = nullptr;
        ASSERT_EQ(core()->QueryInterface(IAPP_TEXT("corpus_answer"), &found), 0);
        EXPECT_EQ(static_cast<CorpusAnswer*>(found)->answer(1), 43);
        EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
        EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("corpus_answer"), &found), -1);
    }

    IPluginMagr* magr = nullptr;
};

std::vector<std::string> CorpusNames() {
    std::vector<std::string> names;
    std::ifstream list(platform::ToUtf8(ModulePath("corpus-windows\\corpus.txt")).c_str());
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

TEST_F(CorpusTest, EveryFileTheBareLoaderLoadsLoadsAsAPlugInAndAnswers) {
    const std::vector<std::string> names = CorpusNames();
    ASSERT_GE(names.size(), 10u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const WString path = ModulePath("corpus-windows\\" + name + ".dll");
        ASSERT_EQ(BareLoad(path), Bare::kLoaded) << "a valid file";
        LoadsAndAnswers(path);
        // A second time: its look is remembered, or taken again.
        LoadsAndAnswers(path);
    }
}

// A file loaded twice at once is held by both looks and by the loader.
TEST_F(CorpusTest, AFileLoadedAgainWhileItIsLoadedLoads) {
    const WString path = ModulePath("corpus-windows\\gcc.dll");
    std::string error;
    platform::Library first(platform::OpenLibrary(path.c_str(), &error));
    ASSERT_TRUE(first) << error;
    platform::Library second(platform::OpenLibrary(path.c_str(), &error));
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(first.Get(), second.Get());
}

// A copy of the plug-in and its DLL in a folder of their own: it loads and
// answers through the DLL; with the DLL damaged it is refused, naming it,
// where the bare loader is brought down.
TEST_F(CorpusTest, ADamagedDllBesideThePlugInIsRefusedByName) {
    const WString folder = ModulePath("corpus-beside-copy");
    appcore::host::MakeDirectory(folder);
    const WString plugin = folder + L"\\corpus_with_lib.dll", lib = folder + L"\\corpus_lib.dll";
    std::string pluginFile, libFile;
    ASSERT_TRUE(appcore::host::ReadFile(ModulePath("corpus-windows\\beside\\corpus_with_lib.dll"), &pluginFile));
    ASSERT_TRUE(appcore::host::ReadFile(ModulePath("corpus-windows\\beside\\corpus_lib.dll"), &libFile));
    ASSERT_TRUE(appcore::host::WriteFile(plugin, pluginFile));
    ASSERT_TRUE(appcore::host::WriteFile(lib, libFile));
    EXPECT_EQ(BareLoad(plugin), Bare::kLoaded);
    LoadsAndAnswers(plugin);

    // Its import table far beyond its image: the loader follows it.
    uint32_t pe = 0;
    memcpy(&pe, &libFile[0x3C], 4);
    const size_t optional = pe + 24;
    uint16_t magic = 0;
    memcpy(&magic, &libFile[optional], 2);
    const size_t imports = optional + (magic == 0x20B ? 112 : 96) + 8;
    const uint32_t beyond = 0x7FFFFFF0u;
    memcpy(&libFile[imports], &beyond, 4);
    ASSERT_TRUE(appcore::host::WriteFile(lib, libFile));
    EXPECT_EQ(BareLoad(plugin), Bare::kHarmed);
    EXPECT_EQ(magr->LoadPlugin(plugin.c_str()), -1);
    std::string error;
    platform::LibraryHandle h = platform::OpenLibrary(plugin.c_str(), &error);
    EXPECT_EQ(h, nullptr);
    platform::CloseLibrary(h);
    EXPECT_NE(error.find("its library corpus_lib.dll beside it is a damaged DLL: its import table"),
              std::string::npos)
        << error;
    appcore::host::RemoveFile(plugin);
    appcore::host::RemoveFile(lib);
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace test
