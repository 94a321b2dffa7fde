// Damaged plug-in files: the loader trusts what a library's headers and
// tables say, so a damaged one must be refused before it is handed over,
// with a reason, and never bring the host down. Each kind of damage met in
// practice is one case of a table; on Linux a run of mutants of real
// plug-ins, each loaded in a child process, shows that no other damage to
// what the loader reads brings its process down either. On Windows each
// reason's damage is shown to bring the bare loader down in a child process,
// and what the loader refuses or loads itself is left to it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/FileSystem.h"
#include "host/Process.h"
#include "platform/CheckedFiles.h"
#include "platform/FileSystem.h"
#include "platform/Tick.h"
#include "support/BareLoader.h"
#include "support/CoreModule.h"
#if !defined(_WIN32)
#include "support/BareLoad.h"
#endif

namespace test {
namespace {

using IAPP_interface::IPluginMagr;

template <class T>
T Get(const std::string& file, size_t at) {
    T value{};
    if (at <= file.size() && file.size() - at >= sizeof value) memcpy(&value, file.data() + at, sizeof value);
    return value;
}

template <class T>
void Set(std::string& file, size_t at, T value) {
    if (at <= file.size() && file.size() - at >= sizeof value) memcpy(&file[at], &value, sizeof value);
}

struct Damage {
    const char* what;
    std::function<bool(std::string&)> apply;  // false when the file has no such part
    const char* reason;                       // what the error names; empty for any reason
};

#if !defined(_WIN32)

typedef ElfW(Ehdr) Ehdr;
typedef ElfW(Phdr) Phdr;
typedef ElfW(Shdr) Shdr;
typedef ElfW(Dyn) Dyn;

// File offset of the program header that is the nth (from 0) of its type.
size_t Segment(const std::string& file, uint32_t type, int nth = 0) {
    const Ehdr h = Get<Ehdr>(file, 0);
    for (size_t i = 0; i < h.e_phnum; ++i) {
        const size_t at = h.e_phoff + i * sizeof(Phdr);
        if (Get<Phdr>(file, at).p_type == type && nth-- == 0) return at;
    }
    return 0;
}

int Segments(const std::string& file, uint32_t type) {
    int n = 0;
    while (Segment(file, type, n)) ++n;
    return n;
}

// File offset of the dynamic entry with this tag.
size_t Entry(const std::string& file, int64_t tag) {
    const Phdr dynamic = Get<Phdr>(file, Segment(file, PT_DYNAMIC));
    for (size_t at = dynamic.p_offset; at + sizeof(Dyn) <= dynamic.p_offset + dynamic.p_filesz; at += sizeof(Dyn)) {
        const Dyn d = Get<Dyn>(file, at);
        if (d.d_tag == tag) return at;
        if (d.d_tag == DT_NULL) break;
    }
    return 0;
}

// A field of a program header changed.
Damage Header(const char* what, uint32_t type, int nth, std::function<void(Phdr&)> change, const char* reason) {
    return {what,
            [=](std::string& file) {
                const size_t at = Segment(file, type, nth < 0 ? Segments(file, type) + nth : nth);
                if (!at) return false;
                Phdr p = Get<Phdr>(file, at);
                change(p);
                Set(file, at, p);
                return true;
            },
            reason};
}

// A dynamic entry's value replaced.
Damage Value(const char* what, int64_t tag, std::function<uint64_t(const std::string&)> value, const char* reason) {
    return {what,
            [=](std::string& file) {
                const size_t at = Entry(file, tag);
                if (!at) return false;
                Dyn d = Get<Dyn>(file, at);
                d.d_un.d_val = value(file);
                Set(file, at, d);
                return true;
            },
            reason};
}

// The file offset of a loaded address; 0 for none.
size_t FileOffset(const std::string& file, uint64_t address) {
    const Ehdr h = Get<Ehdr>(file, 0);
    for (size_t i = 0; i < h.e_phnum; ++i) {
        const Phdr p = Get<Phdr>(file, h.e_phoff + i * sizeof(Phdr));
        if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz)
            return p.p_offset + (address - p.p_vaddr);
    }
    return 0;
}

uint64_t Zero(const std::string&) { return 0; }
uint64_t FarBeyond(const std::string& file) { return file.size() * 16 + 0x100000; }
// So far beyond that the address, wherever the library lands, is none that
// a process can map.
uint64_t Unmappable(const std::string&) { return uint64_t(1) << 47; }

std::vector<Damage> Damages() {
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    return {
        {"zeros after the program headers",
         [](std::string& file) {
             const Ehdr h = Get<Ehdr>(file, 0);
             const size_t from = h.e_phoff + h.e_phnum * sizeof(Phdr);
             file.replace(from, 0x300, 0x300, '\0');
             return true;
         },
         "a damaged ELF file"},
        Header("the code segment moved a page on", PT_LOAD, 1, [=](Phdr& p) { p.p_vaddr += page; }, "overlaps"),
        Header("the writable segment moved a page back", PT_LOAD, -1, [=](Phdr& p) { p.p_vaddr -= page; }, "overlaps"),
        Header("the first segment moved far on", PT_LOAD, 0, [=](Phdr& p) { p.p_vaddr += 0x100000; }, "overlaps"),
        Header("the dynamic section moved a page on", PT_DYNAMIC, 0, [=](Phdr& p) { p.p_vaddr += page; },
               "dynamic section"),
        Header("the dynamic section moved far beyond", PT_DYNAMIC, 0, [](Phdr& p) { p.p_vaddr += 0x10000000; },
               "dynamic section"),
        Header("no file bytes for the first segment", PT_LOAD, 0, [](Phdr& p) { p.p_filesz = 0; }, "a damaged ELF file"),
        Header("no file bytes for the writable segment", PT_LOAD, -1, [](Phdr& p) { p.p_filesz = 0; }, "dynamic section"),
        Header("no file bytes for the dynamic section", PT_DYNAMIC, 0, [](Phdr& p) { p.p_filesz = 0; }, "dynamic section"),
        Header("a segment larger in the file than in memory", PT_LOAD, 0, [](Phdr& p) { p.p_memsz = p.p_filesz / 2; },
               "more bytes in the file than in memory"),
        Header("a segment at an address that does not match its offset", PT_LOAD, 1, [](Phdr& p) { p.p_vaddr += 0x10; },
               "does not match"),
        Value("DT_STRTAB far beyond the file", DT_STRTAB, FarBeyond, "string table (DT_STRTAB)"),
        Value("DT_SYMTAB 0", DT_SYMTAB, Zero, "symbol"),
        Value("DT_SYMTAB far beyond the file", DT_SYMTAB, FarBeyond, "symbol"),
        Value("DT_GNU_HASH 0", DT_GNU_HASH, Zero, "hash table (DT_GNU_HASH)"),
        Value("DT_GNU_HASH far beyond the file", DT_GNU_HASH, FarBeyond, "hash table (DT_GNU_HASH)"),
        Value("DT_HASH 0", DT_HASH, Zero, "hash table (DT_HASH)"),
        Value("DT_HASH far beyond the file", DT_HASH, FarBeyond, "hash table (DT_HASH)"),
        Value("DT_RELA far beyond the file", DT_RELA, FarBeyond, "relocation table"),
        Value("DT_INIT_ARRAY far beyond the file", DT_INIT_ARRAY, FarBeyond, "initialisation functions"),
        Value("DT_INIT 0", DT_INIT, Zero, "initialisation function (DT_INIT)"),
        Value("DT_VERSYM far beyond the file", DT_VERSYM, FarBeyond, "symbol versions (DT_VERSYM)"),
        {"a version needed of a library it does not need",
         [](std::string& file) {
             const size_t entry = Entry(file, DT_VERNEED);
             const size_t at = entry ? FileOffset(file, Get<Dyn>(file, entry).d_un.d_val) : 0;
             if (!at) return false;
             // The library's name less its first letter: a string of the
             // table, but not one of the libraries it needs.
             ElfW(Verneed) need = Get<ElfW(Verneed)>(file, at);
             need.vn_file += 1;
             Set(file, at, need);
             return true;
         },
         "a library it does not need"},
    };
}

#else  // _WIN32

uint32_t PeHeader(const std::string& file) { return Get<uint32_t>(file, 0x3C); }
// The optional header's start and the section table's.
size_t Optional(const std::string& file) { return PeHeader(file) + 24; }
size_t Sections(const std::string& file) { return Optional(file) + Get<uint16_t>(file, PeHeader(file) + 20); }
bool Plus(const std::string& file) { return Get<uint16_t>(file, Optional(file)) == 0x20B; }
// A data directory's entry (0 exports, 1 imports, 5 relocations, 9 TLS ...).
size_t Directory(const std::string& file, int index) {
    return Optional(file) + (Plus(file) ? 112 : 96) + size_t(index) * 8;
}
// The file offset of an RVA, through the section that holds it; 0 for none.
size_t FileOffsetOf(const std::string& file, uint32_t rva) {
    const uint16_t count = Get<uint16_t>(file, PeHeader(file) + 6);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t s = Sections(file) + size_t(i) * 40;
        const uint32_t address = Get<uint32_t>(file, s + 12), raw = Get<uint32_t>(file, s + 16);
        if (rva >= address && rva - address < raw) return Get<uint32_t>(file, s + 20) + (rva - address);
    }
    return 0;
}
size_t DirectoryAt(const std::string& file, int index) {
    return FileOffsetOf(file, Get<uint32_t>(file, Directory(file, index)));
}

// A field set to a value; no change when the file has no such part (at 0).
template <class T>
Damage Field(const char* what, std::function<size_t(const std::string&)> at, T value, const char* reason) {
    return {what,
            [=](std::string& file) {
                const size_t where = at(file);
                if (!where) return false;
                Set(file, where, value);
                return true;
            },
            reason};
}

std::function<size_t(const std::string&)> DirectoryField(int index, size_t field = 0) {
    return [=](const std::string& f) { return Directory(f, index) + field; };
}
// A field of the first import descriptor: 0 its lookup table, 12 its DLL's
// name, 16 its slots.
std::function<size_t(const std::string&)> FirstImport(size_t field) {
    return [=](const std::string& f) -> size_t {
        const size_t at = DirectoryAt(f, 1);
        return at ? at + field : 0;
    };
}

const uint32_t kFar = 0x7FFFFFF0u;

// Each reason of the check, with damage that brings the bare loader down:
// it crashes in the loader or in GetProcAddress, or spins without end (the
// headers), or, where the image must be moved, while relocating it.
std::vector<Damage> Damages() {
    return {
        Field<uint32_t>("SizeOfHeaders far beyond", [](const std::string& f) { return Optional(f) + 60; }, kFar,
                        "its headers are larger than its image"),
        Field<uint32_t>("the export directory far beyond", DirectoryField(0), kFar, "its export table"),
        Field<uint32_t>("the TLS directory far beyond", DirectoryField(9), kFar, "thread-local storage directory"),
        Field<uint32_t>("the import directory far beyond", DirectoryField(1), kFar, "its import table"),
        Field<uint32_t>("an imported DLL's name far beyond", FirstImport(12), kFar, "the name of a DLL it imports"),
        Field<uint32_t>("an import's lookup table far beyond", FirstImport(0), kFar, "the list of functions"),
        Field<uint32_t>("an import's slots far beyond", FirstImport(16), kFar, "the slots of the functions"),
        {"an imported function's name far beyond",
         [](std::string& file) {
             const size_t d = DirectoryAt(file, 1);
             const size_t lookup = d ? FileOffsetOf(file, Get<uint32_t>(file, d)) : 0;
             if (!lookup) return false;
             if (Plus(file))
                 Set<uint64_t>(file, lookup, kFar);
             else
                 Set<uint32_t>(file, lookup, kFar);
             return true;
         },
         "the name of a function it imports"},
        Field<uint32_t>("the relocations far beyond", DirectoryField(5), kFar, "its relocations lie outside"),
        {"a block of relocations without size",
         [](std::string& file) {
             const size_t at = DirectoryAt(file, 5);
             if (!at) return false;
             Set<uint32_t>(file, at + 4, 0);
             return true;
         },
         "a block of its relocations has no size"},
        {"zeros over the section table",
         [](std::string& file) {
             file.replace(Sections(file), 40 * 3, 40 * 3, '\0');
             return true;
         },
         "a relocation changes a place that none of its sections holds"},
        Field<uint32_t>("a section's raw size far beyond", [](const std::string& f) { return Sections(f) + 16; }, kFar,
                        "the file is cut short"),
    };
}

// What the loader decides itself: it refuses these without harm ("" for the
// reason), or loads them ("loads"). The check leaves all of them to it.
std::vector<Damage> LoaderCases() {
    const auto section = [](int n, size_t field) {
        return [=](const std::string& file) { return Sections(file) + size_t(n) * 40 + field; };
    };
    const auto header = [](size_t field) { return [=](const std::string& f) { return size_t(PeHeader(f) + field); }; };
    const auto optional = [](size_t field) { return [=](const std::string& f) { return Optional(f) + field; }; };
    return {
        Field<uint32_t>("e_lfanew beyond the file", [](const std::string&) { return size_t(0x3C); }, kFar, ""),
        Field<uint32_t>("no PE signature", PeHeader, 0x4550u + 0x1000000u, ""),
        Field<uint16_t>("NumberOfSections 0", header(6), 0, ""),
        Field<uint16_t>("NumberOfSections 0xFFFF", header(6), 0xFFFF, ""),
        Field<uint16_t>("SizeOfOptionalHeader 0xFFFF", header(20), 0xFFFF, ""),
        Field<uint32_t>("SectionAlignment no power of two", optional(32), 0x1001u, ""),
        Field<uint32_t>("SizeOfImage 0", optional(56), 0u, ""),
        Field<uint32_t>("a section's address moved", section(1, 12), 0x10u, ""),
        Field<uint32_t>("the entry point far beyond", optional(16), kFar, ""),
        Field<uint32_t>("NumberOfRvaAndSizes 0x100", [](const std::string& f) { return Directory(f, 0) - 4; }, 0x100u,
                        "loads"),
        Field<uint32_t>("FileAlignment above SectionAlignment", optional(36), 0x4000u, "loads"),
        Field<uint32_t>("SizeOfHeaders less than the headers", optional(60), 0x80u, "loads"),
        Field<uint32_t>("the import directory's size 0xFFFFFFFF", DirectoryField(1, 4), 0xFFFFFFFFu, "loads"),
        Field<uint32_t>("the export directory's size 0xFFFFFFFF", DirectoryField(0, 4), 0xFFFFFFFFu, "loads"),
        Field<uint32_t>("the resources far beyond", DirectoryField(2), kFar, "loads"),
        Field<uint32_t>("the exception table far beyond", DirectoryField(3), kFar, "loads"),
        Field<uint32_t>("the debug directory far beyond", DirectoryField(6), kFar, "loads"),
        Field<uint32_t>("the load configuration far beyond", DirectoryField(10), kFar, "loads"),
        Field<uint32_t>("the delay-load directory far beyond", DirectoryField(13), kFar, "loads"),
    };
}

#endif

class DamagedFileTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        magr = module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
        ASSERT_NE(magr, nullptr);
    }

    IPluginMagr* magr = nullptr;
};

// Each kind of damage: -1 from LoadPlugin, with the reason, and the core as
// it was; the pristine file still loads.
TEST_F(DamagedFileTest, EachKindOfDamageIsRefusedWithItsReason) {
    for (const char* plugin : {"hard_plugin", "hard_throws"}) {
        std::string pristine;
        ASSERT_TRUE(appcore::host::ReadFile(PluginPath(plugin), &pristine));
        int applied = 0;
        for (const Damage& d : Damages()) {
            SCOPED_TRACE(std::string(plugin) + ": " + d.what);
            std::string file = pristine;
            if (!d.apply(file)) continue;
            ++applied;
            ASSERT_NE(file, pristine);
            const WString path = PluginPath(std::string("damaged_") + plugin);
            ASSERT_TRUE(appcore::host::WriteFile(path, file));
            std::string error;
            platform::LibraryHandle h = platform::OpenLibrary(path.c_str(), &error);
            EXPECT_EQ(h, nullptr);
            platform::CloseLibrary(h);
            EXPECT_NE(error.find(d.reason), std::string::npos) << error;
            EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1);
            EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0) << "it never was loaded";
            appcore::host::RemoveFile(path);
        }
#if defined(_WIN32)
        EXPECT_EQ(applied, int(Damages().size())) << plugin;
#else
        EXPECT_GT(applied, 10) << plugin;
#endif
    }
    void* out = nullptr;
    EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("hard_svc"), &out), -1) << "nothing of it is left";
    EXPECT_EQ(magr->LoadPlugin(PluginPath("hard_plugin").c_str()), 0);
    EXPECT_EQ(core()->QueryInterface(IAPP_TEXT("hard_svc"), &out), 0);
    EXPECT_EQ(magr->UnloadPlugin(PluginPath("hard_plugin").c_str()), 0);
}

// A file that passed its look is remembered in the state it was read in, and
// not read again while it keeps that state; damaged in place since, it is
// looked at again and refused. A file that changed just now is not
// remembered at all: a write within the same tick could leave its times.
TEST_F(DamagedFileTest, AFileDamagedAfterItPassedIsLookedAtAgain) {
    std::string pristine;
    ASSERT_TRUE(appcore::host::ReadFile(PluginPath("hard_plugin"), &pristine));
    const WString path = PluginPath("rechecked_hard_plugin");
    ASSERT_TRUE(appcore::host::WriteFile(path, pristine));
    platform::FileState before{};
    int64_t settled = 0;
    ASSERT_TRUE(platform::FileStateOf(path, &before, &settled));

    platform::CheckedFiles patient;  // the core's: only files some seconds old
    platform::CheckedFiles eager(0);
    for (platform::CheckedFiles* checked : {&patient, &eager}) {
        std::string error;
        platform::Library library(platform::OpenLibrary(path.c_str(), &error, checked));
        ASSERT_TRUE(library) << error;
    }
    EXPECT_FALSE(patient.Holds(path, before)) << "written just now";
    ASSERT_TRUE(eager.Holds(path, before));

    // The same number of bytes, written again until the file's times show it.
    const Damage* damage = nullptr;
    std::string damaged;
    const std::vector<Damage> damages = Damages();
    for (const Damage& d : damages) {
        damaged = pristine;
        if (*d.reason && d.apply(damaged) && damaged.size() == pristine.size()) {
            damage = &d;
            break;
        }
    }
    ASSERT_NE(damage, nullptr);
    SCOPED_TRACE(damage->what);
    platform::FileState after = before;
    for (int tries = 0; tries < 300 && after == before; ++tries) {
        if (tries) platform::SleepMs(10);
        ASSERT_TRUE(appcore::host::WriteFile(path, damaged));
        ASSERT_TRUE(platform::FileStateOf(path, &after, &settled));
    }
    ASSERT_FALSE(after == before) << "the file's times never moved";
    std::string error;
    platform::LibraryHandle h = platform::OpenLibrary(path.c_str(), &error, &eager);
    EXPECT_EQ(h, nullptr);
    platform::CloseLibrary(h);
    EXPECT_NE(error.find(damage->reason), std::string::npos) << error;
    EXPECT_FALSE(eager.Holds(path, after));
    EXPECT_FALSE(eager.Holds(path, before)) << "a refused file is forgotten";
    appcore::host::RemoveFile(path);
}


#if defined(_WIN32)

// An open file, closed with its owner.
struct FileHandle {
    explicit FileHandle(HANDLE handle) : h(handle) {}
    ~FileHandle() {
        if (valid()) ::CloseHandle(h);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return h; }
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
    HANDLE h;
};

// Each reason the check gives has its damaged file, and the bare loader is
// brought down by it: in place, or when it has to move the image.
TEST_F(DamagedFileTest, EachReasonBringsTheBareLoaderDown) {
    std::string pristine;
    ASSERT_TRUE(appcore::host::ReadFile(PluginPath("hard_plugin"), &pristine));
    ASSERT_EQ(BareLoad(PluginPath("hard_plugin")), Bare::kLoaded);
    ASSERT_EQ(BareLoad(PluginPath("hard_plugin"), true), Bare::kLoaded) << "it loads moved, too";
    int n = 0;
    for (const Damage& d : Damages()) {
        SCOPED_TRACE(d.what);
        std::string file = pristine;
        ASSERT_TRUE(d.apply(file)) << "the plug-in has each part";
        const WString path = PluginPath("harmful_" + std::to_string(++n));
        ASSERT_TRUE(appcore::host::WriteFile(path, file));
        std::string error;
        platform::LibraryHandle h = platform::OpenLibrary(path.c_str(), &error);
        EXPECT_EQ(h, nullptr);
        platform::CloseLibrary(h);
        EXPECT_NE(error.find(d.reason), std::string::npos) << error;
        Bare bare = BareLoad(path);
        if (bare != Bare::kHarmed) bare = BareLoad(path, true);
        EXPECT_EQ(bare, Bare::kHarmed);
        appcore::host::RemoveFile(path);
    }
}

// What the loader can tell itself is its own: those it refuses without harm
// LoadPlugin refuses with its error, and those it loads LoadPlugin loads.
TEST_F(DamagedFileTest, TheLoaderDecidesWhatItCanTell) {
    std::string pristine;
    ASSERT_TRUE(appcore::host::ReadFile(PluginPath("hard_plugin"), &pristine));
    int n = 0;
    for (const Damage& d : LoaderCases()) {
        SCOPED_TRACE(d.what);
        std::string file = pristine;
        ASSERT_TRUE(d.apply(file));
        const WString path = PluginPath("loaders_" + std::to_string(++n));
        ASSERT_TRUE(appcore::host::WriteFile(path, file));
        const bool loads = std::string(d.reason) == "loads";
        EXPECT_EQ(BareLoad(path), loads ? Bare::kLoaded : Bare::kRefused);
        std::string error;
        platform::LibraryHandle h = platform::OpenLibrary(path.c_str(), &error);
        EXPECT_EQ(h != nullptr, loads) << error;
        if (!loads) {
            EXPECT_EQ(error.compare(0, 6, "error "), 0) << "the loader's own error: " << error;
        }
        platform::CloseLibrary(h);
        EXPECT_EQ(magr->LoadPlugin(path.c_str()), loads ? 0 : -1);
        EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
        appcore::host::RemoveFile(path);
    }
}

// The times of a file are the file's, and so are its owner's to set: a
// damaged file of the same size with the old times put back, written in
// place or renamed onto the path, is read again at the next LoadPlugin.
TEST_F(DamagedFileTest, ACheckedFileReplacedWithItsTimesPutBackIsReadAgain) {
    std::string pristine, damaged;
    ASSERT_TRUE(appcore::host::ReadFile(PluginPath("hard_plugin"), &pristine));
    damaged = pristine;
    ASSERT_TRUE(Damages()[3].apply(damaged));  // the import directory far beyond
    ASSERT_EQ(damaged.size(), pristine.size());
    const WString inPlace = PluginPath("restored_in_place"), renamed = PluginPath("restored_by_rename"),
                  source = PluginPath("restored_source");
    ASSERT_TRUE(appcore::host::WriteFile(inPlace, pristine));
    ASSERT_TRUE(appcore::host::WriteFile(renamed, pristine));
    // The core remembers only files some seconds old.
    platform::SleepMs(3500);
    platform::CheckedFiles eager(0);
    FILETIME times[2][3];
    for (int i = 0; i < 2; ++i) {
        const WString& path = i == 0 ? inPlace : renamed;
        EXPECT_EQ(magr->LoadPlugin(path.c_str()), 0);
        EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
        std::string error;
        platform::Library library(platform::OpenLibrary(path.c_str(), &error, &eager));
        ASSERT_TRUE(library) << error;
        FileHandle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         0, nullptr));
        ASSERT_TRUE(::GetFileTime(h.get(), &times[i][0], &times[i][1], &times[i][2]));
    }
    platform::FileState before[2];
    int64_t settled = 0;
    ASSERT_TRUE(platform::FileStateOf(inPlace, &before[0], &settled));
    ASSERT_TRUE(platform::FileStateOf(renamed, &before[1], &settled));
    ASSERT_TRUE(eager.Holds(inPlace, before[0]));

    {
        FileHandle h(::CreateFileW(inPlace.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(h.valid());
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(h.get(), damaged.data(), DWORD(damaged.size()), &written, nullptr));
        ASSERT_TRUE(::SetFileTime(h.get(), &times[0][0], &times[0][1], &times[0][2]));
    }
    ASSERT_TRUE(appcore::host::WriteFile(source, damaged));
    {
        FileHandle h(::CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(::SetFileTime(h.get(), &times[1][0], &times[1][1], &times[1][2]));
    }
    ASSERT_TRUE(::MoveFileExW(source.c_str(), renamed.c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
    for (int i = 0; i < 2; ++i) {
        const WString& path = i == 0 ? inPlace : renamed;
        SCOPED_TRACE(i == 0 ? "in place" : "by rename");
        platform::FileState after;
        ASSERT_TRUE(platform::FileStateOf(path, &after, &settled));
        EXPECT_FALSE(after == before[i]);
        EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1);
        std::string error;
        platform::LibraryHandle h = platform::OpenLibrary(path.c_str(), &error, &eager);
        EXPECT_EQ(h, nullptr);
        platform::CloseLibrary(h);
        EXPECT_NE(error.find("its import table"), std::string::npos) << error;
        appcore::host::RemoveFile(path);
    }
}

// A file that another program keeps open for writing cannot be held
// unchanged through the load: it is refused, saying so, and loads once it is
// closed.
TEST_F(DamagedFileTest, AFileKeptOpenForWritingIsRefusedUntilItIsClosed) {
    std::string pristine;
    ASSERT_TRUE(appcore::host::ReadFile(PluginPath("hard_plugin"), &pristine));
    const WString path = PluginPath("kept_open");
    ASSERT_TRUE(appcore::host::WriteFile(path, pristine));
    {
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        FileHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer.valid());
        std::string error;
        platform::LibraryHandle h = platform::OpenLibrary(path.c_str(), &error);
        EXPECT_EQ(h, nullptr);
        platform::CloseLibrary(h);
        EXPECT_NE(error.find("is open elsewhere for writing"), std::string::npos) << error;
        EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1);
    }
    EXPECT_EQ(magr->LoadPlugin(path.c_str()), 0);
    EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
    appcore::host::RemoveFile(path);
}

// One thread renames a good and a damaged file onto one path, over and over,
// while another loads and unloads it: each load is of the file that was
// looked at, so it is either the good one (0) or refused (-1).
TEST_F(DamagedFileTest, AFileRenamedOntoItsPathWhileItLoadsIsTheOneLookedAt) {
    std::string pristine, damaged;
    ASSERT_TRUE(appcore::host::ReadFile(PluginPath("hard_plugin"), &pristine));
    damaged = pristine;
    ASSERT_TRUE(Damages()[3].apply(damaged));
    const WString path = PluginPath("swapped"), good = PluginPath("swapped_good"), bad = PluginPath("swapped_bad");
    ASSERT_TRUE(appcore::host::WriteFile(path, pristine));
    std::atomic<bool> stop(false);
    std::atomic<int> renames(0);
    std::thread swapper([&] {
        for (int i = 0; !stop.load(); ++i) {
            const WString& from = i % 2 ? bad : good;
            if (!appcore::host::WriteFile(from, i % 2 ? damaged : pristine)) continue;
            if (::MoveFileExW(from.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) ++renames;
        }
    });
    int loaded = 0, refused = 0, other = 0;
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto until = now() + std::chrono::seconds(4);
    while (now() < until || renames.load() < 2) {
        const int32_t r = magr->LoadPlugin(path.c_str());
        (r == 0 ? loaded : r == -1 ? refused : other)++;
        if (r == 0) {
            EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
        }
        if (now() > until + std::chrono::seconds(30)) break;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(other, 0);
    EXPECT_GT(loaded + refused, 0);
    EXPECT_GE(renames.load(), 2) << "the path was replaced while it was loaded";
    for (const WString* p : {&path, &good, &bad}) appcore::host::RemoveFile(*p);
}

#endif

#if !defined(_WIN32)

// The harm shows in a plain process (see the test below).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// What each reason that the check gives guards against: a file damaged in
// that one way, which harms the system loader alone in a child process
// (crashes it, hangs it, or changes mappings of other files), or which the
// loader refuses as well; and the check's reason for it. A reason without a
// file here would refuse what the loader may well load.
struct Harm {
    Damage damage;
    const char* file;  // a test plug-in, or a file of the corpus
    bool loaderRefuses;  // the loader refuses it too, without harm
    const char* symbol = nullptr;  // looked up as well
};

Damage Edit(const char* what, std::function<bool(std::string&)> apply, const char* reason) {
    return {what, std::move(apply), reason};
}

// The dynamic entry with this tag turned into another.
Damage Retag(const char* what, int64_t tag, int64_t to, const char* reason) {
    return Edit(what,
                [=](std::string& file) {
                    const size_t at = Entry(file, tag);
                    if (!at) return false;
                    Set<int64_t>(file, at, to);
                    return true;
                },
                reason);
}

// File offset of the nth relocation of the table at this tag (DT_RELA,
// DT_JMPREL) whose type is the given one (any for -1); 0 for none.
size_t Relocation(const std::string& file, int64_t tag, int64_t sizeTag, int64_t type, int nth = 0) {
    const size_t entry = Entry(file, tag), size = Entry(file, sizeTag);
    if (!entry || !size) return 0;
    const size_t table = FileOffset(file, Get<Dyn>(file, entry).d_un.d_val);
    const uint64_t bytes = Get<Dyn>(file, size).d_un.d_val;
    for (size_t at = table; table && at + sizeof(ElfW(Rela)) <= table + bytes; at += sizeof(ElfW(Rela))) {
        const ElfW(Rela) r = Get<ElfW(Rela)>(file, at);
        if ((type < 0 || int64_t(ELF64_R_TYPE(r.r_info)) == type) && nth-- == 0) return at;
    }
    return 0;
}

// The relocation (DT_RELA) of the first slot of DT_INIT_ARRAY.
size_t InitSlotRelocation(const std::string& file) {
    const size_t init = Entry(file, DT_INIT_ARRAY);
    if (!init) return 0;
    const uint64_t slot = Get<Dyn>(file, init).d_un.d_val;
    for (int i = 0;; ++i) {
        const size_t at = Relocation(file, DT_RELA, DT_RELASZ, -1, i);
        if (!at) return 0;
        if (Get<ElfW(Rela)>(file, at).r_offset == slot) return at;
    }
}

// The address of a dynamic entry's value.
uint64_t EntryAddress(const std::string& file, int64_t tag) {
    const Phdr dynamic = Get<Phdr>(file, Segment(file, PT_DYNAMIC));
    return dynamic.p_vaddr + (Entry(file, tag) - dynamic.p_offset) + sizeof(Dyn::d_tag);
}

// The index of the first dynamic symbol of this name.
uint32_t SymbolIndex(const std::string& file, const char* name) {
    const uint64_t symtab = FileOffset(file, Get<Dyn>(file, Entry(file, DT_SYMTAB)).d_un.d_val);
    const uint64_t strtab = FileOffset(file, Get<Dyn>(file, Entry(file, DT_STRTAB)).d_un.d_val);
    for (uint32_t i = 1; i < 4096; ++i) {
        const ElfW(Sym) sym = Get<ElfW(Sym)>(file, symtab + i * sizeof sym);
        if (symtab + (i + 1) * sizeof sym > file.size()) break;
        if (sym.st_name && strcmp(file.c_str() + strtab + sym.st_name, name) == 0) return i;
    }
    return 0;
}

// A relocation edited; the leading relative ones (DT_RELACOUNT) no longer
// counted, so that the loader looks at its type.
Damage Reloc(const char* what, std::function<size_t(const std::string&)> find,
             std::function<void(const std::string&, ElfW(Rela)&)> change, const char* reason) {
    return Edit(what,
                [=](std::string& file) {
                    const size_t at = find(file);
                    if (!at) return false;
                    ElfW(Rela) r = Get<ElfW(Rela)>(file, at);
                    change(file, r);
                    Set(file, at, r);
                    if (const size_t count = Entry(file, DT_RELACOUNT)) Set<int64_t>(file, count, DT_DEBUG);
                    return true;
                },
                reason);
}

size_t FirstRelative(const std::string& f) { return Relocation(f, DT_RELA, DT_RELASZ, R_X86_64_RELATIVE); }
size_t FirstGlobDat(const std::string& f) { return Relocation(f, DT_RELA, DT_RELASZ, R_X86_64_GLOB_DAT); }
size_t FirstJumpSlot(const std::string& f) { return Relocation(f, DT_JMPREL, DT_PLTRELSZ, R_X86_64_JUMP_SLOT); }

std::vector<Harm> Harms() {
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const char* plain = "hard_plugin";
    const char* imports = "hard_throws";  // a procedure linkage table, versions
    const auto all = [](std::function<void(Phdr&)> change) {
        return [=](std::string& file) {
            for (int i = 0; Segment(file, PT_LOAD, i);) {
                const size_t at = Segment(file, PT_LOAD, i);
                Phdr p = Get<Phdr>(file, at);
                change(p);
                Set(file, at, p);
                if (p.p_type == PT_LOAD) ++i;
            }
            return true;
        };
    };
    return {
        // The loader's own refusals.
        {Edit("empty", [](std::string& f) { f.clear(); return true; }, "the file is empty"), plain, true},
        {Edit("no ELF magic", [](std::string& f) { f[1] = 'X'; return true; }, "not an ELF file"), plain, true},
        {Edit("cut within the ELF header", [](std::string& f) { f.resize(40); return true; }, "too few for the ELF header"), plain, true},
        {Edit("32-bit class", [](std::string& f) { f[EI_CLASS] = ELFCLASS32; return true; }, "built for 32-bit programs"), plain, true},
        {Edit("other byte order", [](std::string& f) { f[EI_DATA] = ELFDATA2MSB; return true; }, "other byte order"), plain, true},
        {Edit("another machine", [](std::string& f) { Set<uint16_t>(f, offsetof(Ehdr, e_machine), Get<uint16_t>(f, offsetof(Ehdr, e_machine)) == EM_X86_64 ? EM_AARCH64 : EM_X86_64); return true; }, "another kind of processor"), plain, true},
        {Edit("an executable", [](std::string& f) { Set<uint16_t>(f, offsetof(Ehdr, e_type), ET_EXEC); return true; }, "a program, not a shared library"), plain, true},
        {Edit("an object file", [](std::string& f) { Set<uint16_t>(f, offsetof(Ehdr, e_type), ET_REL); return true; }, "an object file"), plain, true},
        {Edit("no program headers", [](std::string& f) { Set<uint16_t>(f, offsetof(Ehdr, e_phnum), 0); return true; }, "no usable program headers"), plain, true},
        {Edit("program headers of another size", [](std::string& f) { Set<uint16_t>(f, offsetof(Ehdr, e_phentsize), 48); return true; }, "no usable program headers"), plain, true},
        {Edit("program headers past the end", [](std::string& f) { Set<uint64_t>(f, offsetof(Ehdr, e_phoff), f.size() - 8); return true; }, "too few for its program headers"), plain, true},
        {Edit("no loaded segment", all([](Phdr& p) { p.p_type = PT_NULL; }), "it has no loaded segment"), plain, true},
        {Header("no dynamic section", PT_DYNAMIC, 0, [](Phdr& p) { p.p_type = PT_NULL; }, "it has no dynamic section"), plain, true},
        {Header("a segment at an address that does not match its offset", PT_LOAD, 1, [](Phdr& p) { p.p_vaddr += 0x10; }, "does not match"), plain, true},
        // The headers.
        {Edit("cut before its data", [](std::string& f) { f.resize(Get<Phdr>(f, Segment(f, PT_LOAD, Segments(f, PT_LOAD) - 1)).p_offset); return true; }, "where its contents need"), plain, false},
        {Header("a segment's bytes beyond any file size", PT_LOAD, 0, [](Phdr& p) { p.p_offset = ~uint64_t(0) - 0xfff; p.p_filesz = p.p_memsz = 0x2000; }, "beyond any file size"), plain, true},
        {Header("an empty segment", PT_LOAD, -1, [](Phdr& p) { p.p_memsz = 0; p.p_filesz = 0; }, "is empty"), plain, false},
        {Header("a segment larger in the file than in memory", PT_LOAD, -1, [](Phdr& p) { p.p_memsz = p.p_filesz / 2; }, "more bytes in the file than in memory"), plain, false},
        {Header("code not in the file", PT_LOAD, 1, [](Phdr& p) { p.p_filesz /= 2; }, "code that is not in the file"), plain, false},
        {Header("a segment that ends beyond any address", PT_LOAD, -1, [](Phdr& p) { p.p_memsz = ~uint64_t(0) - p.p_vaddr + 0x1000; }, "ends beyond any address"), plain, false},
        {Header("the code segment moved a page on", PT_LOAD, 1, [=](Phdr& p) { p.p_vaddr += page; }, "overlaps"), plain, false},
        {Header("the data segment from the code's bytes", PT_LOAD, -1, [=](Phdr& p) { p.p_offset -= page; }, "takes bytes of the file that the one before takes"), plain, false},
        {Header("the dynamic section moved far beyond", PT_DYNAMIC, 0, [](Phdr& p) { p.p_vaddr += (uint64_t(1) << 47); }, "dynamic section lies outside"), plain, false},
        {Header("the data segment read-only", PT_LOAD, -1, [](Phdr& p) { p.p_flags &= ~uint32_t(PF_W); }, "dynamic section lies in a read-only segment"), plain, false},
        {Header("the program headers moved far beyond", PT_PHDR, 0, [](Phdr& p) { p.p_vaddr += (uint64_t(1) << 47); }, "(PT_PHDR)"), "gcc-gold-plain.so", false},
        {Header("thread-local data far beyond", PT_TLS, 0, [](Phdr& p) { p.p_vaddr += (uint64_t(1) << 47); }, "(PT_TLS)"), "gcc-bfd-tls.so", false, "corpus_factor"},
        {Header("properties far beyond", PT_GNU_PROPERTY, 0, [](Phdr& p) { p.p_vaddr += (uint64_t(1) << 47); }, "notes lie outside"), "gcc-bfd-cet.so", false},
        {Header("the read-only part over the code", PT_GNU_RELRO, 0, [](Phdr& p) { p.p_memsz += p.p_vaddr; p.p_vaddr = 0x40; }, "takes in pages"), "gcc-gold-plain.so", false},
        {Header("the read-only part past its segment", PT_GNU_RELRO, 0, [](Phdr& p) { p.p_memsz += 0x100000; }, "past the pages of its segment"), plain, false},
        {Header("the read-only part outside the segments", PT_GNU_RELRO, 0, [](Phdr& p) { p.p_vaddr += (uint64_t(1) << 47); }, "reaches past"), plain, true},
        // The dynamic section.
        // Its entries run on to the end of the last segment's last page,
        // past which, where the loader reads on for DT_NULL, a segment made
        // of the notes leaves a hole.
        {Edit("a dynamic section without end",
              [=](std::string& f) {
                  const size_t data = Segment(f, PT_LOAD, Segments(f, PT_LOAD) - 1), notes = Segment(f, PT_NOTE);
                  Phdr p = Get<Phdr>(f, data);
                  const uint64_t end = (p.p_vaddr + p.p_memsz + page - 1) / page * page;
                  p.p_filesz = p.p_memsz = end - p.p_vaddr;
                  Set(f, data, p);
                  const uint64_t fileEnd = p.p_offset + p.p_filesz;
                  if (f.size() < fileEnd + page) f.resize(fileEnd + page);
                  for (size_t at = Entry(f, DT_NULL); at && at + sizeof(Dyn) <= fileEnd; at += sizeof(Dyn))
                      Set(f, at, Dyn{DT_DEBUG, {0}});
                  Set(f, notes, Phdr{PT_LOAD, PF_R, fileEnd, end + page, end + page, page, page, page});
                  return notes != 0;
              }, "its dynamic section has no end within its segment"), plain, false},
        {Value("DT_STRTAB far beyond the file", DT_STRTAB, Unmappable, "string table (DT_STRTAB)"), plain, false},
        {Retag("no DT_STRTAB", DT_STRTAB, DT_DEBUG, "no string table"), plain, false},
        {Value("DT_NEEDED far beyond", DT_NEEDED, Unmappable, "(DT_NEEDED)"), imports, false},
        // A run path is read when a library it needs is searched for.
        {Value("DT_RUNPATH far beyond", DT_RUNPATH, Unmappable, "(DT_RUNPATH)"), "deps_plugins/deps_plugin", false},
        {Edit("DT_RPATH far beyond",
              [](std::string& f) {
                  const size_t at = Entry(f, DT_RUNPATH);
                  Set<Dyn>(f, at, Dyn{DT_RPATH, {Unmappable(f)}});
                  return at != 0;
              }, "(DT_RPATH)"), "deps_plugins/deps_plugin", false},
        {Value("DT_SYMTAB far beyond the file", DT_SYMTAB, Unmappable, "symbol"), plain, false},
        {Retag("no DT_SYMTAB", DT_SYMTAB, DT_DEBUG, "no symbol table"), plain, false},
        {Value("DT_GNU_HASH far beyond the file", DT_GNU_HASH, Unmappable, "hash table (DT_GNU_HASH)"), plain, false},
        {Value("DT_HASH far beyond the file", DT_HASH, Unmappable, "hash table (DT_HASH)"), "gcc-bfd-hash_sysv.so", false},
        {Value("DT_VERSYM far beyond the file", DT_VERSYM, Unmappable, "symbol versions (DT_VERSYM)"), imports, false},
        {Value("DT_VERNEED far beyond the file", DT_VERNEED, Unmappable, "version needs (DT_VERNEED)"), imports, false},
        {Value("DT_VERDEF far beyond the file", DT_VERDEF, Unmappable, "version definitions (DT_VERDEF)"), "gcc-gold-plain.so", false},
        {Edit("a version needed of a library it does not need",
              [](std::string& f) {
                  for (const Damage& d : Damages())
                      if (strcmp(d.what, "a version needed of a library it does not need") == 0) return d.apply(f);
                  return false;
              }, "a library it does not need"), imports, false},
        {Retag("versions without DT_VERSYM", DT_VERSYM, DT_DEBUG, "no symbol versions (DT_VERSYM)"), imports, false},
        {Value("DT_RELA far beyond the file", DT_RELA, Unmappable, "relocation table"), plain, false},
        {Retag("no DT_RELA", DT_RELA, DT_DEBUG, "the size of a relocation table but not its place"), plain, false},
        {Value("DT_RELAENT of another size", DT_RELAENT, [](const std::string&) { return 16; }, "entries of another size"), plain, false},
        {Value("DT_RELACOUNT of them all", DT_RELACOUNT, [](const std::string& f) { return Get<Dyn>(f, Entry(f, DT_RELASZ)).d_un.d_val / sizeof(ElfW(Rela)); }, "(DT_RELACOUNT) include another kind"), plain, false},
        {Value("DT_PLTREL of another kind", DT_PLTREL, [](const std::string&) { return DT_REL; }, "relocations of an unknown kind"), imports, false},
        {Retag("no DT_PLTREL", DT_PLTREL, DT_DEBUG, "relocations of no kind"), "gcc-lld-tls.so", false},
        {Retag("no DT_JMPREL", DT_JMPREL, DT_DEBUG, "has no relocations (DT_JMPREL)"), imports, false},
        {Value("DT_INIT_ARRAY far beyond the file", DT_INIT_ARRAY, Unmappable, "initialisation functions"), plain, false},
        {Retag("no DT_INIT_ARRAYSZ", DT_INIT_ARRAYSZ, DT_DEBUG, "(DT_INIT_ARRAY) has no size"), plain, false},
        {Value("DT_INIT 0", DT_INIT, Zero, "initialisation function (DT_INIT)"), plain, false},
        {Value("DT_FINI 0", DT_FINI, Zero, "termination function (DT_FINI)"), plain, false},
        {Value("DT_RELR far beyond the file", DT_RELR, Unmappable, "packed relocations (DT_RELR)"), "gcc-bfd-pack_relr.so", false},
        // The relocations.
        {Reloc("a relocation into the code", FirstRelative, [](const std::string& f, ElfW(Rela)& r) { r.r_offset = Get<Dyn>(f, Entry(f, DT_INIT)).d_un.d_val; }, "writes into a read-only segment"), plain, false},
        {Reloc("a relocation far beyond", FirstRelative, [](const std::string&, ElfW(Rela)& r) { r.r_offset += (uint64_t(1) << 47); }, "writes outside its loaded segments"), plain, false},
        {Reloc("a relocation into the dynamic section", FirstRelative, [](const std::string& f, ElfW(Rela)& r) { r.r_offset = EntryAddress(f, DT_FINI_ARRAYSZ); r.r_addend = 0x100000; }, "writes into its dynamic section"), plain, false},
        {Reloc("an initialisation function far beyond", InitSlotRelocation, [](const std::string&, ElfW(Rela)& r) { r.r_addend += (uint64_t(1) << 47); }, "makes a pointer outside"), plain, false},
        {Reloc("an initialisation function in the headers", InitSlotRelocation, [](const std::string&, ElfW(Rela)& r) { r.r_addend = 0x10; }, "include one outside its code"), plain, false},
        {Reloc("an initialisation function not relocated", InitSlotRelocation, [](const std::string&, ElfW(Rela)& r) { r.r_info = ELF64_R_INFO(0, R_X86_64_NONE); }, "are not all relocated"), plain, false},
        {Reloc("an initialisation function that may be missing", InitSlotRelocation, [](const std::string& f, ElfW(Rela)& r) { r.r_info = ELF64_R_INFO(SymbolIndex(f, "__gmon_start__"), R_X86_64_64); r.r_addend = 0; }, "may be missing"), plain, false},
        {Value("DT_PLTRELSZ 0", DT_PLTRELSZ, Zero, "relocation table has no size"), "gcc-lld-tls.so", false},
        {Value("DT_RELRENT of another size", DT_RELRENT, [](const std::string&) { return 4; }, "(DT_RELR) have no size of whole entries"), "gcc-bfd-pack_relr.so", false},
        {Retag("no DT_RELR", DT_RELR, DT_DEBUG, "the size of a relocation table but not its place"), "gcc-bfd-pack_relr.so", false},
        {Reloc("a relocation of a symbol far beyond the table", FirstGlobDat, [](const std::string&, ElfW(Rela)& r) { r.r_info = ELF64_R_INFO(0x1000000, R_X86_64_GLOB_DAT); }, "symbol lies outside its symbol table's segment"), plain, false},
        {Reloc("an initialisation function that is data", InitSlotRelocation, [](const std::string& f, ElfW(Rela)& r) { r.r_info = ELF64_R_INFO(SymbolIndex(f, "_ZTIN4test7IAnswerE"), R_X86_64_64); r.r_addend = 0; }, "no function"), "gcc-bfd-plain.so", false},
        {Edit("an undefined local symbol",
              [](std::string& f) {
                  const uint32_t i = SymbolIndex(f, "__gmon_start__");
                  const size_t at = FileOffset(f, Get<Dyn>(f, Entry(f, DT_SYMTAB)).d_un.d_val) + i * sizeof(ElfW(Sym));
                  ElfW(Sym) sym = Get<ElfW(Sym)>(f, at);
                  sym.st_info = ELF64_ST_INFO(STB_LOCAL, STT_NOTYPE);
                  Set(f, at, sym);
                  return i != 0;
              }, "names an undefined local symbol"), "gcc-bfd-plain.so", false},
        {Edit("an undefined symbol with a value far beyond",
              [](std::string& f) {
                  const uint32_t i = SymbolIndex(f, "__gmon_start__");
                  const size_t at = FileOffset(f, Get<Dyn>(f, Entry(f, DT_SYMTAB)).d_un.d_val) + i * sizeof(ElfW(Sym));
                  ElfW(Sym) sym = Get<ElfW(Sym)>(f, at);
                  sym.st_value = ~uint64_t(0);
                  Set(f, at, sym);
                  return i != 0;
              }, "a symbol lies outside its loaded segments"), "clang-lld-hash_sysv.so", false},
        {Edit("symbol names far beyond",
              [](std::string& f) {
                  const size_t symtab = FileOffset(f, Get<Dyn>(f, Entry(f, DT_SYMTAB)).d_un.d_val);
                  for (size_t at = symtab + sizeof(ElfW(Sym)); at < FileOffset(f, Get<Dyn>(f, Entry(f, DT_STRTAB)).d_un.d_val); at += sizeof(ElfW(Sym)))
                      Set<uint32_t>(f, at, 0x7fffffff);
                  return true;
              }, "the name of a symbol is no string"), "gcc-bfd-plain.so", false},
        {Edit("a symbol of a version beyond",
              [](std::string& f) {
                  const size_t versym = FileOffset(f, Get<Dyn>(f, Entry(f, DT_VERSYM)).d_un.d_val);
                  for (uint32_t i = 1; i < 8; ++i) Set<uint16_t>(f, versym + 2 * i, 0x7ff0);
                  return true;
              }, "which it neither defines nor needs"), imports, false},
        {Edit("hash chains that loop",
              [](std::string& f) {
                  const size_t hash = FileOffset(f, Get<Dyn>(f, Entry(f, DT_HASH)).d_un.d_val);
                  const uint32_t buckets = Get<uint32_t>(f, hash), chains = Get<uint32_t>(f, hash + 4);
                  for (uint32_t i = 0; i < chains; ++i) Set<uint32_t>(f, hash + 8 + 4 * (buckets + i), i);
                  return true;
              }, "has a chain that loops"), "gcc-bfd-hash_sysv.so", false},
        {Edit("hash chains beyond",
              [](std::string& f) {
                  const size_t hash = FileOffset(f, Get<Dyn>(f, Entry(f, DT_HASH)).d_un.d_val);
                  const uint32_t buckets = Get<uint32_t>(f, hash);
                  for (uint32_t i = 0; i < buckets; ++i) Set<uint32_t>(f, hash + 8 + 4 * i, 0x1000000);
                  return true;
              }, "names a symbol beyond its chains"), "gcc-bfd-hash_sysv.so", false},
        {Edit("buckets far before the first hashed symbol",
              [](std::string& f) {
                  const size_t hash = FileOffset(f, Get<Dyn>(f, Entry(f, DT_GNU_HASH)).d_un.d_val);
                  Set<uint32_t>(f, hash + 4, 0xfffff000);
                  return true;
              }, "bucket before its first hashed symbol"), plain, false},
        // The table moved to the end of the last segment's last page, its
        // chains all running on to that end, past which a segment made of
        // the notes leaves a hole: a look-up walks into it.
        {Edit("hash chains without end",
              [=](std::string& f) {
                  const size_t data = Segment(f, PT_LOAD, Segments(f, PT_LOAD) - 1), notes = Segment(f, PT_NOTE);
                  const size_t entry = Entry(f, DT_GNU_HASH);
                  if (!notes || !entry) return false;
                  const size_t from = FileOffset(f, Get<Dyn>(f, entry).d_un.d_val);
                  const size_t head = 16 + 8 * Get<uint32_t>(f, from + 8) + 4 * Get<uint32_t>(f, from);
                  Phdr p = Get<Phdr>(f, data);
                  const uint64_t to = (p.p_vaddr + p.p_memsz + 7) / 8 * 8, end = (to + head + page - 1) / page * page;
                  const size_t bss = p.p_offset + p.p_filesz;
                  p.p_filesz = p.p_memsz = end - p.p_vaddr;
                  Set(f, data, p);
                  const size_t fileEnd = p.p_offset + p.p_filesz, at = p.p_offset + (to - p.p_vaddr);
                  if (f.size() < fileEnd + page) f.resize(fileEnd + page);
                  f.replace(bss, fileEnd - bss, fileEnd - bss, '\0');
                  f.replace(at, head, f.substr(from, head));
                  for (size_t chain = at + head; chain + 4 <= fileEnd; chain += 4) Set<uint32_t>(f, chain, 2);
                  Set<uint64_t>(f, entry + sizeof(Dyn::d_tag), to);
                  Set(f, notes, Phdr{PT_LOAD, PF_R, fileEnd, end + page, end + page, page, page, page});
                  return true;
              }, "a chain of its symbol hash table (DT_GNU_HASH) has no end within its segment"), plain, false},
        {Edit("a bloom filter of three words",
              [](std::string& f) {
                  Set<uint32_t>(f, FileOffset(f, Get<Dyn>(f, Entry(f, DT_GNU_HASH)).d_un.d_val) + 8, 3);
                  return true;
              }, "not a power of two"), plain, false},
        {Value("DT_FINI_ARRAY far beyond", DT_FINI_ARRAY, Unmappable, "termination functions (DT_FINI_ARRAY) lies outside"), plain, false},
        {Retag("no DT_FINI_ARRAYSZ", DT_FINI_ARRAYSZ, DT_DEBUG, "(DT_FINI_ARRAY) has no size"), plain, false},
        {Edit("the name of a version it needs far beyond",
              [](std::string& f) {
                  const size_t need = FileOffset(f, Get<Dyn>(f, Entry(f, DT_VERNEED)).d_un.d_val);
                  const size_t aux = need + Get<ElfW(Verneed)>(f, need).vn_aux;
                  Set<uint32_t>(f, aux + offsetof(ElfW(Vernaux), vna_name), 0x80000000u);
                  return need != 0;
              }, "the name of a version it needs is no string"), imports, false},
        {Edit("the library of a version it needs far beyond",
              [](std::string& f) {
                  const size_t need = FileOffset(f, Get<Dyn>(f, Entry(f, DT_VERNEED)).d_un.d_val);
                  Set<uint32_t>(f, need + offsetof(ElfW(Verneed), vn_file), 0x80000000u);
                  return need != 0;
              }, "the library of a version it needs is no string"), imports, false},
        {Edit("a packed relocation far beyond",
              [](std::string& f) {
                  const size_t table = FileOffset(f, Get<Dyn>(f, Entry(f, DT_RELR)).d_un.d_val);
                  Set<uint64_t>(f, table, Get<uint64_t>(f, table) + (uint64_t(1) << 47));
                  return table != 0;
              }, "a packed relocation (DT_RELR) writes outside"), "gcc-bfd-pack_relr.so", false},
        {Edit("a packed relocation into the code",
              [](std::string& f) {
                  const size_t table = FileOffset(f, Get<Dyn>(f, Entry(f, DT_RELR)).d_un.d_val);
                  Set<uint64_t>(f, table, Get<Dyn>(f, Entry(f, DT_INIT)).d_un.d_val);
                  return table != 0;
              }, "a packed relocation (DT_RELR) writes into a read-only segment"), "gcc-bfd-pack_relr.so", false},
        {Edit("a packed relocation into the dynamic section",
              [](std::string& f) {
                  const size_t table = FileOffset(f, Get<Dyn>(f, Entry(f, DT_RELR)).d_un.d_val);
                  Set<uint64_t>(f, table, EntryAddress(f, DT_FINI_ARRAYSZ));
                  return table != 0;
              }, "a packed relocation (DT_RELR) writes into its dynamic section"), "gcc-bfd-pack_relr.so", false},
        {Reloc("a slot of the linkage table in the code", FirstJumpSlot, [](const std::string& f, ElfW(Rela)& r) { r.r_offset = Get<Dyn>(f, Entry(f, DT_INIT)).d_un.d_val; }, "(DT_JMPREL) writes into a read-only segment"), imports, false},
        {Reloc("a slot of the linkage table in the dynamic section", FirstJumpSlot, [](const std::string& f, ElfW(Rela)& r) { r.r_offset = EntryAddress(f, DT_FINI_ARRAYSZ); }, "(DT_JMPREL) writes into its dynamic section"), imports, false},
        {Reloc("a slot of the linkage table far beyond", FirstJumpSlot, [](const std::string&, ElfW(Rela)& r) { r.r_offset += uint64_t(1) << 47; }, "(DT_JMPREL) writes outside"), "gcc-lld-tls.so", false},
        {Edit("the linkage table's slots unrelocated",
              [](std::string& f) {
                  const size_t at = FirstJumpSlot(f);
                  const uint64_t size = Get<Dyn>(f, Entry(f, DT_PLTRELSZ)).d_un.d_val;
                  if (at) f.replace(at, size, size, '\0');
                  return at != 0;
              }, "leaves a slot unrelocated"), "gcc-lld-tls.so", false},
        {Reloc("a slot bound to no symbol", FirstGlobDat, [](const std::string&, ElfW(Rela)& r) { r.r_info = ELF64_R_INFO(0, R_X86_64_GLOB_DAT); }, "binds a slot to no symbol"), plain, false},
    };
}

// Each reason, with a file that the loader alone cannot take: the check
// refuses it with that reason, and the loader alone is harmed by it, or
// refuses it as well. In a plain process: a sanitizer's runtime maps much
// of the address space, so that a read or a write out of place may land in
// its memory instead of faulting.
TEST(DamagedFileHarmTest, EachReasonGuardsAgainstHarm) {
    for (const Harm& h : Harms()) {
        SCOPED_TRACE(h.damage.what);
        std::string pristine;
        const WString source = strchr(h.file, '.') ? platform::FromUtf8(std::string(APPCORE_ELF_CORPUS) + "/" + h.file) : PluginPath(h.file);
        ASSERT_TRUE(appcore::host::ReadFile(source, &pristine));
        std::string file = pristine;
        ASSERT_TRUE(h.damage.apply(file));
        std::string name = h.file;
        std::replace(name.begin(), name.end(), '/', '_');
        const WString path = PluginPath("harm_" + name);
        ASSERT_TRUE(appcore::host::WriteFile(path, file));
        std::string error;
        platform::Library library(platform::OpenLibrary(path.c_str(), &error));
        EXPECT_FALSE(library);
        std::string detail;
        const Bare bare = BareLoad(platform::ToUtf8(path), &detail, 5, h.symbol);
        EXPECT_NE(error.find(h.damage.reason), std::string::npos) << error;
        if (h.loaderRefuses) {
            EXPECT_EQ(bare, Bare::kRefused) << BareName(bare) << ": " << detail;
        } else {
            EXPECT_TRUE(Harmed(bare)) << "the loader alone: " << BareName(bare) << " " << detail;
        }
        appcore::host::RemoveFile(path);
    }
}
#endif

// A valid plug-in whose own library, found beside it through its run path
// of $ORIGIN, is damaged: the loader alone dies in it; LoadPlugin gives -1,
// the reason names the library, and with the library mended the plug-in
// loads. A plug-in with a library of its own is looked at on every load,
// since the library can change without it.
TEST_F(DamagedFileTest, ADamagedLibraryOfThePlugInsOwnIsRefusedByName) {
    std::string plugin, helper;
    ASSERT_TRUE(appcore::host::ReadFile(PluginPath("deps_plugins/deps_plugin"), &plugin));
    ASSERT_TRUE(appcore::host::ReadFile(PluginPath("deps_plugins/deps_helper"), &helper));
    const WString dir = ModulePath("own_library_" + std::to_string(getpid()) + "/");
    ASSERT_TRUE(appcore::host::MakeDirectory(dir));
    const WString path = dir + W("deps_plugin.so"), library = dir + W("deps_helper.so");
    ASSERT_TRUE(appcore::host::WriteFile(path, plugin));
    std::string damaged = helper;
    ASSERT_TRUE(Value("DT_GNU_HASH far beyond", DT_GNU_HASH, Unmappable, "").apply(damaged));
    ASSERT_TRUE(appcore::host::WriteFile(library, damaged));

    std::string detail;
    EXPECT_TRUE(Harmed(BareLoad(platform::ToUtf8(path), &detail, 20))) << detail;
    platform::CheckedFiles checked(0);
    for (int round = 0; round < 2; ++round) {
        std::string error;
        platform::Library refused(platform::OpenLibrary(path.c_str(), &error, &checked));
        EXPECT_FALSE(refused);
        EXPECT_NE(error.find("a library it needs, deps_helper.so (" + platform::ToUtf8(library) + ") is a damaged ELF file"),
                  std::string::npos)
            << error;
        EXPECT_EQ(magr->LoadPlugin(path.c_str()), -1);

        // Mended, it loads; damaged again, with the plug-in unchanged, it
        // is refused again.
        ASSERT_TRUE(appcore::host::WriteFile(library, helper));
        std::string why;
        platform::Library loaded(platform::OpenLibrary(path.c_str(), &why, &checked));
        EXPECT_TRUE(loaded) << why;
        loaded.Reset();
        EXPECT_EQ(magr->LoadPlugin(path.c_str()), 0);
        EXPECT_EQ(magr->UnloadPlugin(path.c_str()), 0);
        ASSERT_TRUE(appcore::host::WriteFile(library, damaged));
    }
    appcore::host::RemoveFile(path);
    appcore::host::RemoveFile(library);
    rmdir(platform::ToUtf8(dir).c_str());
}

// A part of the pristine file that the loader reads. In some the bytes say
// what the library's code and data are: which symbol a relocation binds,
// what address it adds, where a symbol or an initialisation function lies,
// how many relocations there are. A plausible change there makes another
// library, as a change of its code would, which no check before loading can
// tell; there the mutations only damage, with zeros or values that point
// nowhere.
struct Region {
    size_t at, size;
    std::string name;
    bool content;  // a table of the library's contents
};

// The headers, and the sections behind the dynamic section and the notes,
// found through the pristine file's section headers (which the loader
// itself never reads).
std::vector<Region> LoaderRegions(const std::string& file) {
    const Ehdr h = Get<Ehdr>(file, 0);
    std::vector<Region> regions = {{0, sizeof(Ehdr), "ELF header", false},
                                   {h.e_phoff, h.e_phnum * sizeof(Phdr), "program headers", false}};
    const Shdr names = Get<Shdr>(file, h.e_shoff + h.e_shstrndx * sizeof(Shdr));
    for (size_t i = 0; i < h.e_shnum; ++i) {
        const Shdr s = Get<Shdr>(file, h.e_shoff + i * sizeof(Shdr));
        const bool content =
            s.sh_type == SHT_DYNSYM || s.sh_type == SHT_RELA || s.sh_type == SHT_REL || s.sh_type == 19 /* SHT_RELR */;
        const bool read = content || s.sh_type == SHT_DYNAMIC || s.sh_type == SHT_GNU_HASH || s.sh_type == SHT_HASH ||
                          s.sh_type == SHT_GNU_versym || s.sh_type == SHT_GNU_verneed ||
                          s.sh_type == SHT_GNU_verdef || s.sh_type == SHT_NOTE ||
                          (s.sh_type == SHT_STRTAB && (s.sh_flags & SHF_ALLOC));
        if (read && s.sh_size > 0)
            regions.push_back({s.sh_offset, s.sh_size, file.c_str() + names.sh_offset + s.sh_name, content});
    }
    return regions;
}

// Whether the word at a file offset says what the library's contents are:
// where the functions that the loader calls lie (DT_INIT, DT_FINI), how many
// relocations there are, how many bytes of a loaded segment there are and
// how many of them come from the file.
bool IsContentValue(const std::string& file, size_t at) {
    for (int64_t tag : {DT_INIT, DT_FINI, DT_RELASZ, DT_RELSZ, DT_PLTRELSZ, DT_RELRSZ}) {
        const size_t entry = Entry(file, tag);
        if (entry && at >= entry + sizeof(Dyn::d_tag) && at < entry + sizeof(Dyn)) return true;
    }
    for (int i = 0; Segment(file, PT_LOAD, i); ++i) {
        const size_t header = Segment(file, PT_LOAD, i);
        if (at >= header + offsetof(Phdr, p_filesz) && at < header + offsetof(Phdr, p_memsz) + sizeof(Phdr::p_memsz))
            return true;
    }
    return false;
}

std::string Hex(uint64_t v) {
    char text[24];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Past the file and past its image in memory, which of a small file
// stripped of its symbols is the larger.
uint64_t Beyond(const std::string& file) {
    uint64_t end = file.size();
    for (int i = 0; Segment(file, PT_LOAD, i); ++i) {
        const Phdr p = Get<Phdr>(file, Segment(file, PT_LOAD, i));
        end = std::max<uint64_t>(end, p.p_vaddr + p.p_memsz);
    }
    return end;
}

// The mutant of a seed: one to three edits, each within a region the loader
// reads: a byte changed, a word replaced by a value that points elsewhere
// (0, all ones, random, past the file and its image, a page on or back,
// slightly off), or a run of zeros. The description names each edit.
std::string Mutate(const std::string& pristine, const std::vector<Region>& regions, uint32_t seed, std::string* what) {
    std::mt19937_64 random(seed);
    std::string file = pristine;
    what->clear();
    const int edits = 1 + int(random() % 3);
    for (int e = 0; e < edits; ++e) {
        const Region& r = regions[random() % regions.size()];
        const size_t into = random() % r.size, at = r.at + into;
        std::string edit = r.name + " +" + Hex(into) + ": ";
        int kind = int(random() % 6);
        // Contents are damaged, never changed into other contents.
        const bool damageOnly = r.content || IsContentValue(pristine, at);
        if (damageOnly && kind < 2) kind = 2;
        if (kind == 2) {
            size_t from = at, n = std::min<size_t>(1 + random() % 256, r.size - into);
            bool whole = damageOnly;
            for (size_t i = at; i < at + n && !whole; ++i) whole = IsContentValue(pristine, i);
            if (whole) {
                // Whole fields: all of them are words of the file's width.
                from = r.at + into / sizeof(void*) * sizeof(void*);
                n = std::min((at + n - from + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*), r.at + r.size - from);
            }
            file.replace(from, n, n, '\0');
            edit = r.name + " +" + Hex(from - r.at) + ": " + std::to_string(n) + " bytes zeroed";
        } else if (kind == 0) {
            const char old = file[at];
            file[at] = char(random());
            edit += "byte " + Hex(uint8_t(old)) + " -> " + Hex(uint8_t(file[at]));
        } else if (kind == 1) {
            const int bit = int(random() % 8);
            file[at] = char(file[at] ^ (1 << bit));
            edit += "bit " + std::to_string(bit) + " flipped";
        } else {
            // A word in place, of the file's width or half of it; in
            // contents always one of the file's width, a whole field.
            const size_t width = kind == 5 && !damageOnly ? 4 : sizeof(void*);
            const size_t word = r.at + (into / width) * width;
            if (word + width > r.at + r.size) continue;
            uint64_t old = 0, value = 0;
            memcpy(&old, &file[word], width);
            switch (random() % (damageOnly ? 4 : 7)) {
                case 0: value = 0; break;
                case 1: value = ~uint64_t(0); break;
                case 2: value = random(); break;
                case 3: value = Beyond(pristine) + random() % 64; break;
                case 4: value = old + 0x1000; break;
                case 5: value = old - 0x1000; break;
                default: value = old + (random() % 33) - 16; break;
            }
            memcpy(&file[word], &value, width);
            edit = r.name + " +" + Hex(word - r.at) + ": word " + Hex(old) + " -> " +
                   Hex(value & (width == 4 ? 0xFFFFFFFFu : ~uint64_t(0)));
        }
        *what += (what->empty() ? "" : "; ") + edit;
    }
    return file;
}

// What became of one mutant.
enum Verdict : uint8_t { kStarted, kLoaded, kRefused, kRefusedSilently };

struct Record {
    uint32_t seed;
    uint8_t verdict;
};

// Loads mutants [first, last) one after the other and reports each through
// fd, before and after; runs in a child process, which ends with _exit.
void LoadMutants(const std::string& pristine, const std::vector<Region>& regions, uint32_t first, uint32_t last,
                 const std::string& dir, int fd) {
    for (uint32_t seed = first; seed < last; ++seed) {
        std::string what;
        const std::string file = Mutate(pristine, regions, seed, &what);
        // A file of its own: a library that loads stays mapped until unloaded.
        const std::string path = dir + "/mutant_" + std::to_string(seed) + ".so";
        const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
        if (out < 0 || write(out, file.data(), file.size()) != ssize_t(file.size())) _exit(3);
        close(out);
        Record record{seed, kStarted};
        if (write(fd, &record, sizeof record) != sizeof record) _exit(4);
        std::string error;
        platform::LibraryHandle h = platform::OpenLibrary(platform::FromUtf8(path).c_str(), &error);
        if (h) {
            platform::FindSymbol(h, "Dll_Startup");
            platform::CloseLibrary(h);
        }
        record.verdict = h ? kLoaded : error.empty() ? kRefusedSilently : kRefused;
        unlink(path.c_str());
        if (write(fd, &record, sizeof record) != sizeof record) _exit(4);
    }
    _exit(0);
}

std::string HowItEnded(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                    strsignal(WTERMSIG(status)) + ")";
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// The bytes of memory a process has in use.
uint64_t Resident(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    unsigned long long size = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%llu %llu", &size, &resident) != 2) resident = 0;
        fclose(f);
    }
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

struct Tally {
    int loaded = 0, refused = 0;
    std::vector<std::string> faults;  // seed, edits and what happened
};

// Runs the mutants of seeds [1, count] in child processes, a batch to each;
// a child that dies or hangs on a mutant is reported, and the next child
// goes on after that mutant.
Tally RunMutants(const std::string& plugin, uint32_t count, const WString& file) {
    Tally tally;
    std::string pristine;
    if (!appcore::host::ReadFile(file, &pristine)) {
        tally.faults.push_back("cannot read " + plugin);
        return tally;
    }
    const std::vector<Region> regions = LoaderRegions(pristine);
    const std::string dir = platform::ToUtf8(ModulePath("mutants_" + plugin + "_" + std::to_string(getpid())));
    appcore::host::MakeDirectory(platform::FromUtf8(dir));
    const uint32_t batch = 250;
    for (uint32_t next = 1; next <= count;) {
        const uint32_t last = std::min(next + batch, count + 1);
        int fds[2];
        if (pipe(fds) != 0) break;
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            LoadMutants(pristine, regions, next, last, dir, fds[1]);
        }
        close(fds[1]);
        uint32_t running = 0;  // the seed started and not finished
        std::string stopped;    // why the child was stopped
        for (int quiet = 0;;) {
            // A mutant whose load takes a minute hangs; one that takes
            // gigabytes would take the machine's memory.
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 250) == 0) {
                if (++quiet >= 4 * 60) stopped = "hung";
                if (Resident(child) > (uint64_t(2) << 30)) stopped = "took more than 2 GB";
                if (stopped.empty()) continue;
                kill(child, SIGKILL);
                break;
            }
            quiet = 0;
            Record record;
            if (read(fds[0], &record, sizeof record) != sizeof record) break;
            if (record.verdict == kStarted) {
                running = record.seed;
                continue;
            }
            running = 0;
            next = record.seed + 1;
            if (record.verdict == kLoaded) ++tally.loaded;
            if (record.verdict == kRefused) ++tally.refused;
            if (record.verdict == kRefusedSilently)
                tally.faults.push_back(plugin + " seed " + std::to_string(record.seed) + ": refused without a reason");
        }
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (running) {
            std::string what;
            Mutate(pristine, regions, running, &what);
            tally.faults.push_back(plugin + " seed " + std::to_string(running) + " (" + what + "): " +
                                   (stopped.empty() ? HowItEnded(status) : stopped));
            unlink((dir + "/mutant_" + std::to_string(running) + ".so").c_str());
            next = running + 1;
        } else if (next < last) {
            tally.faults.push_back(plugin + ": a child ended before its batch, " + HowItEnded(status));
            break;
        }
    }
    rmdir(dir.c_str());
    return tally;
}

// Mutants of two real plug-ins, one without imports and one with imports,
// versions and a procedure linkage table: each fails to load, with a reason,
// or loads; none brings its process down.
TEST(DamagedFileFuzzTest, MutantsOfRealPlugInsLoadOrFailCleanly) {
    for (const char* plugin : {"hard_plugin", "hard_throws"}) {
        const Tally tally = RunMutants(plugin, 3000, PluginPath(plugin));
        std::string faults;
        for (const std::string& f : tally.faults) faults += "\n  " + f;
        EXPECT_TRUE(tally.faults.empty()) << tally.faults.size() << " mutants of " << plugin << ":" << faults;
        // Both ways are taken: the mutations reach what matters, and not all of it.
        EXPECT_GT(tally.refused, 750) << plugin;
        EXPECT_GT(tally.loaded, 150) << plugin;
    }
}

// Mutants of the corpus's valid plug-ins, as other linkers lay them out:
// lld's padded read-only part, mold's and gold's layouts, packed relative
// relocations, thread-local data and an IFUNC.
TEST(DamagedFileFuzzTest, MutantsOfOtherLinkersOutputLoadOrFailCleanly) {
    for (const char* plugin : {"clang-lld-plain.so", "gcc-lld-tls.so", "gcc-mold-ifunc.so", "clang-gold-lazy.so",
                               "gcc-bfd-pack_relr.so"}) {
        const Tally tally = RunMutants(plugin, 1000, platform::FromUtf8(std::string(APPCORE_ELF_CORPUS) + "/" + plugin));
        std::string faults;
        for (const std::string& f : tally.faults) faults += "\n  " + f;
        EXPECT_TRUE(tally.faults.empty()) << tally.faults.size() << " mutants of " << plugin << ":" << faults;
        EXPECT_GT(tally.refused, 200) << plugin;
        EXPECT_GT(tally.loaded, 50) << plugin;
    }
}

#endif

}  // namespace
}  // namespace test
