// Linux: a plug-in's file replaced while OpenLibrary loads it. The check
// reads one open file and the loader opens the path again, so OpenLibrary
// looks at the path once more just before the load, and compares what the
// loader mapped with the file it checked afterwards. A stat and a dlopen of
// this program's own put a replacement at each point: a damaged file renamed
// onto the path after the check never reaches the loader, and another file
// renamed there, or the file written, inside dlopen itself is let go
// again. A thread that renames a good and a damaged file onto one
// path while another loads and unloads it shows that every load gives the
// good file or a refusal with a reason. That run cannot show the last
// instants before the loader's own open covered: there a damaged file is
// the loader's to meet, which is why the damaged file here is one that the
// loader itself refuses cleanly (another machine's).
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/CheckedFiles.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

// Set by a test: the next dlopen of this path first renames that file onto
// it, or, with g_Append, adds a byte to the file's end; with g_BeforeLoad,
// the rename comes instead at the first stat of the path while a descriptor
// of it is open (the look after the check, just before the load).
std::mutex g_SwapLock;
std::string g_SwapPath, g_SwapIn;
bool g_Append = false, g_BeforeLoad = false;
int g_Loads = 0;  // dlopen calls of g_SwapPath

bool OpenHere(const std::string& path) {
    bool open = false;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(fds)) {
            char target[4096];
            const ssize_t n = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) open = true;
        }
        closedir(fds);
    }
    return open;
}

}  // namespace

extern "C" int stat(const char* file, struct stat* st) {
    using Stat = int (*)(const char*, struct stat*);
    static const Stat real = reinterpret_cast<Stat>(dlsym(RTLD_NEXT, "stat"));
    {
        std::lock_guard<std::mutex> lock(g_SwapLock);
        if (g_BeforeLoad && g_SwapPath == file && OpenHere(file)) {
            rename(g_SwapIn.c_str(), file);
            g_SwapIn.clear();
            g_BeforeLoad = false;
        }
    }
    return real(file, st);
}

extern "C" void* dlopen(const char* file, int mode) {
    using Open = void* (*)(const char*, int);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    {
        std::lock_guard<std::mutex> lock(g_SwapLock);
        if (file && g_SwapPath == file) ++g_Loads;
        if (file && !g_BeforeLoad && !g_SwapIn.empty() && g_SwapPath == file) {
            rename(g_SwapIn.c_str(), file);
            g_SwapIn.clear();
        }
        if (file && g_Append && g_SwapPath == file) {
            if (FILE* f = fopen(file, "ab")) {
                fputc(0, f);
                fclose(f);
            }
            g_Append = false;
        }
    }
    return real(file, mode);
}

namespace test {
namespace {

using platform::WString;

std::string Bin() { return platform::ToUtf8(platform::ExecutableDirectory()); }

std::string Slurp(const std::string& path) {
    std::string content;
    EXPECT_TRUE(platform::ReadFile(platform::FromUtf8(path), &content)) << path;
    return content;
}

void Spill(const std::string& path, const std::string& content) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
    fclose(f);
}

// The device and inode of the file mapped at the library's image, as
// /proc/self/maps gives them; empty when it does not.
std::string MappedFile(platform::LibraryHandle library) {
    uintptr_t begin = 0, end = 0;
    if (!platform::LibraryImageRange(library, &begin, &end)) return std::string();
    FILE* maps = fopen("/proc/self/maps", "re");
    if (!maps) return std::string();
    std::string found;
    char line[4096];
    while (found.empty() && fgets(line, sizeof line, maps)) {
        unsigned long long from = 0, to = 0, inode = 0;
        unsigned high = 0, low = 0;
        if (sscanf(line, "%llx-%llx %*s %*s %x:%x %llu", &from, &to, &high, &low, &inode) == 5 && begin >= from &&
            begin < to)
            found = std::to_string(high) + ":" + std::to_string(low) + " " + std::to_string(inode);
    }
    fclose(maps);
    return found;
}

std::string FileId(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "(none)";
    return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + " " +
           std::to_string(st.st_ino);
}

class ReplacedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Dir = Bin() + "replaced-" + std::to_string(getpid()) + "/";
        Clean();
        ASSERT_EQ(mkdir(m_Dir.c_str(), 0755), 0);
        m_Good = Slurp(Bin() + "tp_silent.so");
        m_Other = Slurp(Bin() + "tp_registers.so");
        ASSERT_GT(m_Good.size(), sizeof(ElfW(Ehdr)));
    }
    void TearDown() override { Clean(); }
    void Clean() {
        for (const char* name : {"plugin.so", "other.so", "good.so", "damaged.so", "next-good", "next-damaged"})
            unlink((m_Dir + name).c_str());
        rmdir(m_Dir.c_str());
    }

    std::string m_Dir, m_Good, m_Other;
};

TEST_F(ReplacedFileTest, AFileReplacedInsideTheLoadIsLetGo) {
    const std::string path = m_Dir + "plugin.so", other = m_Dir + "other.so";
    const WString wide = platform::FromUtf8(path);
    Spill(path, m_Good);
    std::string error;
    {
        platform::Library library(platform::OpenLibrary(wide.c_str(), &error));
        ASSERT_TRUE(library) << error;
        EXPECT_EQ(MappedFile(library.Get()), FileId(path)) << "the comparison's own account of the file";
    }

    Spill(other, m_Other);
    {
        std::lock_guard<std::mutex> lock(g_SwapLock);
        g_SwapPath = path;
        g_SwapIn = other;
    }
    platform::CheckedFiles checked(0);
    EXPECT_EQ(platform::OpenLibrary(wide.c_str(), &error, &checked), nullptr);
    EXPECT_NE(error.find("not the file that was checked"), std::string::npos) << error;
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the other file was let go";

    // The file now at the path is checked afresh and loads.
    platform::Library next(platform::OpenLibrary(wide.c_str(), &error, &checked));
    EXPECT_TRUE(next) << error;
    EXPECT_NE(next.Symbol("Dll_Startup"), nullptr);
}

// The loader hands back an object it holds by its name alone: with the old
// file still loaded under the path, the new file there is not what it gives.
TEST_F(ReplacedFileTest, AnOldFileStillLoadedUnderThePathIsNotTakenForTheNew) {
    const std::string path = m_Dir + "plugin.so", other = m_Dir + "other.so";
    Spill(path, m_Good);
    void* held = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(held, nullptr) << dlerror();
    Spill(other, m_Other);
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    std::string error;
    EXPECT_EQ(platform::OpenLibrary(platform::FromUtf8(path).c_str(), &error), nullptr);
    EXPECT_NE(error.find("still loaded"), std::string::npos) << error;
    dlclose(held);
    // Once the old one is gone, the new file loads.
    platform::Library library(platform::OpenLibrary(platform::FromUtf8(path).c_str(), &error));
    EXPECT_TRUE(library) << error;
    EXPECT_EQ(MappedFile(library.Get()), FileId(path));
}

TEST_F(ReplacedFileTest, AFileReplacedAfterTheCheckIsRefusedUnread) {
    const std::string path = m_Dir + "plugin.so", damaged = m_Dir + "damaged.so";
    Spill(path, m_Good);
    std::string bad = m_Good;
    auto* header = reinterpret_cast<ElfW(Ehdr)*>(&bad[0]);
    header->e_machine = header->e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    Spill(damaged, bad);
    {
        std::lock_guard<std::mutex> lock(g_SwapLock);
        g_SwapPath = path;
        g_SwapIn = damaged;
        g_BeforeLoad = true;
        g_Loads = 0;
    }
    std::string error;
    EXPECT_EQ(platform::OpenLibrary(platform::FromUtf8(path).c_str(), &error), nullptr);
    EXPECT_NE(error.find("not the file that was checked"), std::string::npos) << error;
    std::lock_guard<std::mutex> lock(g_SwapLock);
    EXPECT_FALSE(g_BeforeLoad) << "the swap came";
    EXPECT_EQ(g_Loads, 0) << "the loader was handed the damaged file";
    g_SwapPath.clear();
}

TEST_F(ReplacedFileTest, AFileWrittenInsideTheLoadIsLetGo) {
    const std::string path = m_Dir + "plugin.so";
    const WString wide = platform::FromUtf8(path);
    Spill(path, m_Good);
    {
        std::lock_guard<std::mutex> lock(g_SwapLock);
        g_SwapPath = path;
        g_Append = true;
    }
    // A byte more at the end still loads: only the file's record tells.
    std::string error;
    EXPECT_EQ(platform::OpenLibrary(wide.c_str(), &error), nullptr);
    EXPECT_NE(error.find("not the file that was checked"), std::string::npos) << error;
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the written file was let go";
    platform::Library again(platform::OpenLibrary(wide.c_str(), &error));
    EXPECT_TRUE(again) << error;
}

TEST_F(ReplacedFileTest, SwapsAroundTheLoadGiveTheGoodFileOrARefusal) {
    const std::string path = m_Dir + "plugin.so", good = m_Dir + "good.so", damaged = m_Dir + "damaged.so";
    std::string bad = m_Good;
    // Another machine's: the check refuses it, and so does the loader, cleanly.
    auto* header = reinterpret_cast<ElfW(Ehdr)*>(&bad[0]);
    header->e_machine = header->e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    Spill(good, m_Good);
    Spill(damaged, bad);
    ASSERT_EQ(link(good.c_str(), path.c_str()), 0);
    const std::string goodId = FileId(good);

    // Each refusal that may come, as it reads when nothing moves.
    std::string checkReason, loaderReason;
    EXPECT_EQ(platform::OpenLibrary(platform::FromUtf8(damaged).c_str(), &checkReason), nullptr);
    ASSERT_FALSE(checkReason.empty());
    EXPECT_EQ(dlopen(damaged.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    loaderReason = dlerror();
    // As it reads for the path (glibc says another machine's file is not
    // there, so that a search would go on).
    for (size_t at; (at = loaderReason.find(damaged)) != std::string::npos;) loaderReason.replace(at, damaged.size(), path);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread renamer([&] {
        const std::string nextGood = m_Dir + "next-good", nextDamaged = m_Dir + "next-damaged";
        while (!stop.load()) {
            // Hard links, so that each file keeps its inode at the path. A
            // rename onto a link of the same file leaves both names.
            for (const std::string* next : {&nextGood, &nextDamaged}) {
                if (link((next == &nextGood ? good : damaged).c_str(), next->c_str()) == 0)
                    rename(next->c_str(), path.c_str());
                unlink(next->c_str());
            }
            ++swaps;
        }
    });
    while (swaps.load() == 0) std::this_thread::yield();
    const WString wide = platform::FromUtf8(path);
    platform::CheckedFiles checked(0);
    std::map<std::string, int> outcomes;
    // Rounds enough for the good file to have been met, within a bound.
    const int kRounds = 300, kMostRounds = 20000;
    for (int round = 0; round < kMostRounds && (round < kRounds || !outcomes.count("loaded the good file")); ++round) {
        std::string error;
        platform::Library library(platform::OpenLibrary(wide.c_str(), &error, &checked));
        if (library) {
            ++outcomes["loaded the good file"];
            EXPECT_EQ(MappedFile(library.Get()), goodId) << "round " << round << ": a file that was not checked";
            EXPECT_NE(library.Symbol("Dll_Startup"), nullptr);
        } else if (error == checkReason) {
            ++outcomes["the check refused the damaged file"];
        } else if (error.find("not the file that was checked") != std::string::npos) {
            ++outcomes["refused as replaced while it loaded"];
        } else if (error == loaderReason) {
            // The loader's own open found the damaged file, swapped in after
            // the last look before the load: the window that stays open.
            ++outcomes["the loader refused the damaged file"];
        } else {
            ADD_FAILURE() << "round " << round << ": " << error;
        }
    }
    stop = true;
    renamer.join();
    printf("  %d swaps of each file\n", swaps.load());
    for (const auto& outcome : outcomes) printf("  %4d  %s\n", outcome.second, outcome.first.c_str());
    EXPECT_GT(outcomes["loaded the good file"], 0) << "no load met the good file";
    EXPECT_EQ(dlopen(good.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "every load was let go";
}

}  // namespace
}  // namespace test
