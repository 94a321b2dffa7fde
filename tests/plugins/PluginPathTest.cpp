// Linux: a path that the file system cannot spell, a UTF-16 path with a
// surrogate that is not part of a pair, is refused, never turned into another
// file. Beside each such path lies a decoy, a working plug-in under the name
// that the lossy conversion would make of it (U+FFFD in the surrogate's
// place); the decoy is never loaded, nor written, nor taken for the core.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/PluginFixture.h"

#include "host/FileSystem.h"
#include "host/Process.h"

namespace test {
namespace {

using appcore::host::ProcessOutput;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string Slurp(const std::string& path) {
    std::string content;
    EXPECT_TRUE(appcore::host::ReadFile(W(path), &content)) << path;
    return content;
}

void Spill(const std::string& path, const std::string& content, mode_t mode = 0755) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
    fclose(f);
    chmod(path.c_str(), mode);
}

// Everything under a folder, removed by byte path: some names here have no
// UTF-16 spelling.
void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(path);
            else
                unlink(path.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

class PluginPathTest : public PluginMagrTest {
protected:
    void SetUp() override {
        PluginMagrTest::SetUp();
        m_Dir = U8(appcore::host::TempDirectory().c_str()) + "appcore-paths-" +
                std::to_string(appcore::host::CurrentProcessId());
        RemoveTree(m_Dir);
        ASSERT_EQ(mkdir(m_Dir.c_str(), 0755), 0) << m_Dir;
        m_Plugin = Slurp(U8(PluginPath("tp_silent").c_str()));
    }
    void TearDown() override {
        if (module.Loaded()) module.Destroy();
        PluginMagrTest::TearDown();
        RemoveTree(m_Dir);
    }

    std::string m_Dir;
    std::string m_Plugin;
};

// A path: the folder, then the text before the lone unit, the unit itself
// (or, for the pair rows, a valid pair), the text after it.
struct Row {
    const char* what;
    const char16_t* before;
    std::u16string unit;
    const char16_t* after;
};

const Row kLone[] = {
    {"high surrogate at the start of the name", u"", u"\xD800", u"a.so"},
    {"high surrogate in the middle", u"a", u"\xD800", u".so"},
    {"high surrogate at the end of the path", u"a.so", u"\xDBFF", u""},
    {"low surrogate at the start of the name", u"", u"\xDC00", u"a.so"},
    {"low surrogate in the middle", u"a", u"\xDFFF", u".so"},
    {"low surrogate at the end of the path", u"a.so", u"\xDC00", u""},
    {"high surrogate before a letter", u"a", u"\xD800", u"b.so"},
    {"high surrogate before another high one", u"a", u"\xDBFF", u"\xD800\xDC00.so"},
    {"low surrogate before a high one (a pair reversed)", u"a", u"\xDC00", u"\xD800.so"},
    {"high surrogate in the folder's name", u"d", u"\xD800", u"/a.so"},
};

// What the lossy conversion made of a row: U+FFFD in the lone unit's place.
std::string DecoyName(const Row& row) {
    return U8(row.before) + kReplacement + U8(row.after);
}

TEST_F(PluginPathTest, ALoneSurrogateIsRefusedAndTheDecoyNeverLoads) {
    for (const Row& row : kLone) {
        SCOPED_TRACE(row.what);
        const std::string decoy = m_Dir + "/" + DecoyName(row);
        if (decoy.find('/', m_Dir.size() + 1) != std::string::npos) {
            ASSERT_EQ(mkdir(decoy.substr(0, decoy.rfind('/')).c_str(), 0755), 0);
        }
        Spill(decoy, m_Plugin);
        const WString path = W(m_Dir + "/") + row.before + row.unit + row.after;

        EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1);
        EXPECT_EQ(probe.Take(), Lines{}) << "the decoy was loaded in the path's place";
        std::string why;
        std::string content;
        EXPECT_FALSE(appcore::host::ReadFile(path, &content, &why));
        EXPECT_NE(why.find("surrogate"), std::string::npos) << why;
        EXPECT_FALSE(appcore::host::IsFile(path));
        EXPECT_FALSE(appcore::host::WriteFile(path, "overwritten"));
        EXPECT_FALSE(appcore::host::RemoveFile(path));
        EXPECT_EQ(Slurp(decoy), m_Plugin) << "the decoy was written in the path's place";

        // The decoy is a working plug-in under its own name.
        const WString own = W(decoy);
        EXPECT_EQ(magr->LoadPlugin(own.c_str()), 0);
        EXPECT_EQ(magr->UnloadPlugin(own.c_str()), 0);
        EXPECT_EQ(probe.Take(), (Lines{"tp_silent:startup", "tp_silent:shutdown", "tp_silent:unloaded"}));
    }
}

TEST_F(PluginPathTest, APairedSurrogateReachesTheSystemAsItsCharacter) {
    // U+1F600, a pair in UTF-16 and four bytes in UTF-8.
    const std::string name = "smile\xF0\x9F\x98\x80.so";
    Spill(m_Dir + "/" + name, m_Plugin);
    const WString path = W(m_Dir + "/smile") + u"\xD83D\xDE00" + W(".so");
    EXPECT_EQ(magr->LoadPlugin(path.c_str()), 0);
    EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
    EXPECT_EQ(probe.Take(), (Lines{"tp_silent:startup", "tp_silent:shutdown", "tp_silent:unloaded"}));
}

// The program's own folder: a name that is not UTF-8 has no UTF-16 spelling,
// and the core beside the program is refused rather than looked for in the
// folder that the lossy conversion would name, where a decoy core lies.
TEST_F(PluginPathTest, AProgramInAFolderNotInUtf8LoadsNoCore) {
    const std::string bin = platform::ToUtf8(platform::ExecutableDirectory());
    const std::string own = m_Dir + "/bin\xFF", decoy = m_Dir + "/bin" + kReplacement;
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(decoy.c_str(), 0755), 0);
    Spill(own + "/beside_program", Slurp(bin + "beside_program"));
    for (const std::string& dir : {own, decoy}) Spill(dir + "/libAppLoop.so.1", Slurp(bin + "libAppLoop.so.1"));
    Spill(decoy + "/libAppCore.so", Slurp(bin + "libAppCore.so"));
    // Started through a link, whose name is spelled; the program's folder, as
    // the system tells it, is the one behind the link.
    ASSERT_EQ(symlink(own.c_str(), (m_Dir + "/link").c_str()), 0);

    ProcessOutput run;
    std::string error;
    ASSERT_TRUE(appcore::host::RunProcess(W(m_Dir + "/link/beside_program"), {}, &run, &error, 60000)) << error;
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.out.find("not UTF-8"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace test
