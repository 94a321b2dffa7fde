// The corpus of valid plug-ins (CMakeLists.txt here): every file that the
// system loader loads on its own also loads through LoadPlugin and answers
// its call. A check before the load that refuses one of them refuses a
// plug-in its author cannot mend.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Answer.h"
#include "support/BareLoad.h"
#include "support/CoreModule.h"

namespace test {
namespace {

using IAPP_interface::IPluginMagr;

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    std::ifstream listing(std::string(APPCORE_ELF_CORPUS) + "/corpus.txt");
    for (std::string line; std::getline(listing, line);)
        if (!line.empty()) files.push_back(line);
    return files;
}

// While it lives, what is allocated is no leak: a C++ runtime linked into a
// plug-in (-static-libstdc++) allocates its pool for exceptions as it loads
// and keeps it, by design, after the plug-in is gone.
class NotALeak {
public:
    explicit NotALeak(bool on) : m_on(on) {
#if defined(__SANITIZE_ADDRESS__)
        if (m_on) __lsan_disable();
#endif
    }
    ~NotALeak() {
#if defined(__SANITIZE_ADDRESS__)
        if (m_on) __lsan_enable();
#endif
    }
    NotALeak(const NotALeak&) = delete;
    NotALeak& operator=(const NotALeak&) = delete;

private:
    bool m_on;
};

// What the platform's load says of a file that LoadPlugin refused.
std::string Why(const WString& path) {
    std::string error;
    platform::Library library(platform::OpenLibrary(path.c_str(), &error));
    return library ? std::string("it loads through the platform") : error;
}

class ElfCorpusTest : public CoreFixture {};

TEST_F(ElfCorpusTest, EveryFileTheLoaderLoadsLoadsThroughTheCoreAndAnswers) {
    IPluginMagr* magr = module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    ASSERT_NE(magr, nullptr);
    const std::vector<std::string> files = CorpusFiles();
    ASSERT_GT(files.size(), 150u) << "the corpus at " << APPCORE_ELF_CORPUS;
    std::set<std::string> loaded;
    std::string notLoaded;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string path = std::string(APPCORE_ELF_CORPUS) + "/" + name;
        std::string detail;
        const Bare bare = BareLoad(path, &detail);
        if (bare != Bare::kLoads) {
            // The system's to refuse: a glibc before 2.36, or one that wants
            // GLIBC_ABI_DT_RELR, takes no packed relocations without it.
            notLoaded += "\n  " + name + ": " + BareName(bare) + " (" + detail + ")";
            EXPECT_FALSE(Harmed(bare)) << "a valid plug-in " << BareName(bare) << ": " << detail;
            continue;
        }
        loaded.insert(name);
        const WString wide = W(path);
        {
            NotALeak runtime(name.find("static_rt") != std::string::npos);
            ASSERT_EQ(magr->LoadPlugin(wide.c_str()), 0) << Why(wide);
        }
        void* service = nullptr;
        ASSERT_EQ(core()->QueryInterface(CORPUS_SERVICE, &service), 0);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(static_cast<IAnswer*>(service)->Answer(20), ExpectedAnswer(20));
        EXPECT_EQ(magr->UnloadPlugin(wide.c_str()), 0);
        EXPECT_NE(core()->QueryInterface(CORPUS_SERVICE, &service), 0) << "withdrawn at its shutdown";
    }
    if (!notLoaded.empty()) printf("not loaded by the system loader:%s\n", notLoaded.c_str());
    // LLD's own defaults, and with its code on pages of their own.
    for (const char* name : {"gcc-lld-plain.so", "clang-lld-plain.so", "gcc-lld-separate.so", "clang-lld-separate.so"})
        EXPECT_EQ(loaded.count(name), 1u) << name;
    EXPECT_GT(loaded.size(), files.size() * 9 / 10);
}

}  // namespace
}  // namespace test
