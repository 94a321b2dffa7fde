// appcore reads what a module was built for from its header, so that it can
// name a plug-in of another architecture instead of failing to load it.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "ModuleHeader.h"
#include "platform/DynamicLibrary.h"
#include "host/FileSystem.h"

namespace {

using appcore::ModuleTarget;
using appcore::ReadModuleTarget;

std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

// A DOS header whose e_lfanew points at a PE header with this Machine.
std::string Pe(uint16_t machine, uint32_t peAt = 0x80) {
    std::string s(peAt, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    for (int i = 0; i < 4; ++i) s[0x3C + i] = char(peAt >> (8 * i) & 0xFF);
    return s + std::string("PE\0\0", 4) + Le16(machine) + std::string(18, '\0');
}

// An ELF identification and header up to e_machine.
std::string Elf(char cls, char data, uint16_t machine) {
    std::string s = std::string("\x7F" "ELF", 4) + cls + data + std::string(12, '\0');
    s += data == 2 ? std::string{char(machine >> 8), char(machine & 0xFF)} : Le16(machine);
    return s;
}

std::string NoSignature() {
    std::string s = Pe(0x014C);
    s[0x81] = 'X';
    return s;
}

TEST(ModuleHeaderTest, ReadsTheMachineOfPeAndElfFiles) {
    struct Case {
        const char* title;
        std::string head;
        std::string system, machine;
    } cases[] = {
        {"PE x86", Pe(0x014C), "Windows", "x86"},
        {"PE x64", Pe(0x8664), "Windows", "x64"},
        {"PE ARM64", Pe(0xAA64), "Windows", "ARM64"},
        {"PE ARMv7", Pe(0x01C4), "Windows", "ARM"},
        {"PE, its header far along", Pe(0x014C, 0x400), "Windows", "x86"},
        {"PE of a machine without a name", Pe(0x5064), "Windows", "machine 0x5064"},
        {"ELF32 x86", Elf(1, 1, 3), "Linux", "x86"},
        {"ELF64 x86-64", Elf(2, 1, 62), "Linux", "x64"},
        {"ELF64 AArch64", Elf(2, 1, 183), "Linux", "ARM64"},
        {"ELF big-endian ARM", Elf(1, 2, 40), "Linux", "ARM"},
        {"text", "plain text, no module", "", ""},
        {"empty", "", "", ""},
        {"MZ alone", "MZ", "", ""},
        {"e_lfanew past the end", Pe(0x014C).substr(0, 0x60), "", ""},
        {"no PE signature", NoSignature(), "", ""},
        {"Machine cut off", Pe(0x014C).substr(0, 0x85), "", ""},
        {"ELF of no byte order", Elf(2, 0, 62), "", ""},
        {"ELF cut off", Elf(2, 1, 62).substr(0, 19), "", ""},
    };
    for (const Case& c : cases) {
        const ModuleTarget t = ReadModuleTarget(c.head);
        EXPECT_EQ(t.system, c.system) << c.title;
        EXPECT_EQ(t.machine, c.machine) << c.title;
    }
}

TEST(ModuleHeaderTest, NamesOnlyWhatDiffersFromThisProgram) {
    const ModuleTarget self = appcore::ThisProgram();
#if defined(_WIN32)
    const std::string program = "appcore.exe";
    EXPECT_EQ(self.system, "Windows");
#else
    const std::string program = "appcore";
    EXPECT_EQ(self.system, "Linux");
#endif
    EXPECT_EQ(self.machine, sizeof(void*) == 8 ? "x64" : "x86") << "the machines this project builds for";
    const std::string other = self.machine == "x64" ? "x86" : "x64";
    EXPECT_EQ(appcore::ForeignTarget(self, "plug-in"), "") << "a module for this program";
    EXPECT_EQ(appcore::ForeignTarget(ModuleTarget{}, "plug-in"), "") << "no module: the loader says why";
    EXPECT_EQ(appcore::ForeignTarget(ModuleTarget{self.system, other}, "plug-in"),
              other + " plug-in; this " + program + " is " + self.machine);
    const std::string otherSystem = self.system == "Linux" ? "Windows" : "Linux";
    EXPECT_EQ(appcore::ForeignTarget(ModuleTarget{otherSystem, self.machine}, "library"),
              otherSystem + " " + self.machine + " library; this " + program + " is " + self.system + " " +
                  self.machine);
}

std::string Le32(uint32_t v) { return Le16(uint16_t(v & 0xFFFF)) + Le16(uint16_t(v >> 16)); }

void Put(std::string& s, size_t at, const std::string& bytes) {
    if (s.size() < at + bytes.size()) s.resize(at + bytes.size(), '\0');
    s.replace(at, bytes.size(), bytes);
}

// A PE file (PE32 or PE32+) whose one section, at RVA 0x1000 and file offset
// 0x200, holds data, with the import table at tableRva.
std::string PeWithSection(const std::string& data, bool plus, uint32_t tableRva = 0x1000) {
    const size_t pe = 0x40, optional = pe + 24, optionalSize = plus ? 240 : 224;
    const size_t directories = optional + (plus ? 112 : 96);
    std::string s(0x200, '\0');
    Put(s, 0, "MZ");
    Put(s, 0x3C, Le32(pe));
    Put(s, pe, std::string("PE\0\0", 4) + Le16(plus ? 0x8664 : 0x014C) + Le16(1));
    Put(s, pe + 20, Le16(optionalSize));
    Put(s, optional, Le16(plus ? 0x20B : 0x10B));
    Put(s, directories - 4, Le32(16));
    Put(s, directories + 8, Le32(tableRva));
    const size_t section = optional + optionalSize;
    Put(s, section, std::string(".idata\0\0", 8) + Le32(uint32_t(data.size())) + Le32(0x1000) + Le32(uint32_t(data.size())) +
                        Le32(0x200));
    s.resize(0x200);
    return s + data;
}

// An import table at the section's start whose descriptors name these RVAs,
// followed by the descriptor of zeros and then tail.
std::string Descriptors(const std::vector<uint32_t>& nameRvas, const std::string& tail) {
    std::string data((nameRvas.size() + 1) * 20, '\0');
    for (size_t i = 0; i < nameRvas.size(); ++i) {
        Put(data, i * 20 + 12, Le32(nameRvas[i]));
        Put(data, i * 20 + 16, Le32(0x2000));  // FirstThunk: anything but 0
    }
    return data + tail;
}

// An import table naming the DLLs, followed by their names.
std::string PeImporting(const std::vector<std::string>& dlls, bool plus) {
    const uint32_t namesRva = uint32_t(0x1000 + (dlls.size() + 1) * 20);
    std::vector<uint32_t> rvas;
    std::string names;
    for (const std::string& dll : dlls) {
        rvas.push_back(namesRva + uint32_t(names.size()));
        names += dll + '\0';
    }
    return PeWithSection(Descriptors(rvas, names), plus);
}

TEST(ModuleHeaderTest, ReadsTheDllsAPeFileImports) {
    const std::vector<std::string> dlls = {"deps_helper.dll", "KERNEL32.dll"};
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        std::vector<std::string> found;
        ASSERT_TRUE(appcore::ReadPeImports(PeImporting(dlls, plus), &found));
        EXPECT_EQ(found, dlls);
        ASSERT_TRUE(appcore::ReadPeImports(PeImporting({}, plus), &found));
        EXPECT_TRUE(found.empty());
    }
}

// The loader ends the table at the first descriptor without a name or
// without slots, whatever follows; so does the reader, which explains loads.
TEST(ModuleHeaderTest, EndsTheTableWhereTheLoaderDoes) {
    const std::string names("a.dll\0b.dll\0", 12);
    const uint32_t namesRva = 0x1000 + 4 * 20;
    std::string noName = Descriptors({namesRva, 0, namesRva + 6}, names);
    std::string noSlots = Descriptors({namesRva, namesRva + 6, namesRva + 6}, names);
    Put(noSlots, 20 + 16, Le32(0));  // the second descriptor's FirstThunk
    for (const std::string* data : {&noName, &noSlots}) {
        std::vector<std::string> found;
        ASSERT_TRUE(appcore::ReadPeImports(PeWithSection(*data, true), &found));
        EXPECT_EQ(found, std::vector<std::string>{"a.dll"}) << (data == &noName ? "no name" : "no slots");
    }
}

// A file cut short or damaged anywhere in the table is refused, never read
// past its end.
TEST(ModuleHeaderTest, RefusesAnImportTableThatIsNotWhole) {
    const std::string whole = PeImporting({"deps_helper.dll", "KERNEL32.dll"}, true);
    const size_t table = 0x200, names = table + 3 * 20;
    std::string nameOutside = whole;
    Put(nameOutside, table + 12, Le32(0x9000));
    std::string unterminated = whole;
    unterminated.pop_back();
    struct Case {
        const char* title;
        std::string file;
    } cases[] = {
        {"no PE file", "plain text"},
        {"cut in the section table", whole.substr(0, 0x150)},
        {"cut before the table", whole.substr(0, table)},
        {"cut in a descriptor", whole.substr(0, table + 30)},
        {"cut before the terminating descriptor", whole.substr(0, table + 40)},
        {"cut in a name", whole.substr(0, names + 5)},
        {"a name outside every section", nameOutside},
        {"the last name without its NUL", unterminated},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        EXPECT_FALSE(appcore::ReadPeImports(c.file, &found)) << c.title;
    }
}

// A damaged table must not make the reader copy more than the file holds:
// a name is kept once however many descriptors name it, and names that
// overlap each other or the table are refused.
TEST(ModuleHeaderTest, CopiesNoMoreThanTheFileHolds) {
    const std::string longName = std::string(2000, 'x') + ".dll";
    std::vector<uint32_t> same(400, 0), sliding;
    for (uint32_t i = 0; i < 400; ++i) sliding.push_back(i);
    struct Case {
        const char* title;
        std::vector<uint32_t> names;  // where each descriptor's name lies in the names
        std::string text;             // the names, after the table
        bool read;
        std::vector<std::string> found;
    } cases[] = {
        {"one long name named by every descriptor", same, longName + '\0', true, {longName}},
        {"one name under two descriptors", {0, 10, 0}, std::string("a.dll\0\0\0\0\0b.dll\0", 16), true, {"a.dll", "b.dll"}},
        {"two copies of one name", {0, 6}, std::string("a.dll\0a.dll\0", 12), true, {"a.dll"}},
        {"names that overlap, each one byte into the last", sliding, longName + '\0', false, {}},
        {"a name that is the tail of another", {0, 2}, std::string("a.dll\0", 6), false, {}},
    };
    for (bool plus : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.title) + (plus ? ", PE32+" : ", PE32"));
            const uint32_t namesRva = uint32_t(0x1000 + (c.names.size() + 1) * 20);
            std::vector<uint32_t> rvas;
            for (uint32_t at : c.names) rvas.push_back(namesRva + at);
            std::vector<std::string> found;
            EXPECT_EQ(appcore::ReadPeImports(PeWithSection(Descriptors(rvas, c.text), plus), &found), c.read);
            if (!c.read) continue;
            // The count first: a failure need not print every copy.
            EXPECT_EQ(found.size(), c.found.size());
            if (found.size() == c.found.size()) {
                EXPECT_EQ(found, c.found);
            }
        }
    }
    // A name within the descriptors, in fields the reader does not use: the
    // TimeDateStamp of the next one, the OriginalFirstThunk of the one that
    // ends the table.
    for (uint32_t into : {20u + 4u, 40u}) {
        std::string data = Descriptors({0x1000 + into, 0x1000 + 60}, std::string("b.dll\0", 6));
        Put(data, into, std::string("a.d\0", 4));
        std::vector<std::string> found;
        EXPECT_FALSE(appcore::ReadPeImports(PeWithSection(data, true), &found)) << "a name " << into << " bytes into the table";
    }
}

// Mutations land in the headers or near the import table, given by the
// file offset of its first name.
void ExpectSoundOnMutants(const std::string& original, size_t hot, uint32_t seeds, const char* what) {
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(seed);
        std::string file = original;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits && !file.empty(); ++e) {
            size_t at = random() % 2 ? random() % 0x400 : hot - 0x200 + random() % 0x400;
            at %= file.size();
            switch (random() % 5) {
                case 0: file[at] = char(random()); break;
                case 1: file[at] = char(file[at] ^ (1 << (random() % 8))); break;
                case 2: file[at] = 0; break;
                case 3: Put(file, at & ~size_t(3), Le32(uint32_t(random()))); break;
                default: file.resize(at); break;
            }
        }
        std::vector<std::string> found;
        if (!appcore::ReadPeImports(file, &found)) continue;
        size_t total = 0;
        std::set<std::string> distinct;
        for (const std::string& name : found) {
            total += name.size() + 1;
            EXPECT_FALSE(name.empty()) << what << ", seed " << seed;
            EXPECT_TRUE(distinct.insert(name).second) << what << ", seed " << seed << ": " << name << " twice";
        }
        EXPECT_LE(total, file.size()) << what << ", seed " << seed;
    }
}

TEST(ModuleHeaderTest, MutatedImportTablesAreReadSoundly) {
    const std::vector<std::string> dlls = {"deps_helper.dll", "KERNEL32.dll", "msvcrt.dll", "USER32.dll"};
    ExpectSoundOnMutants(PeImporting(dlls, false), 0x200, 3000, "PE32");
    ExpectSoundOnMutants(PeImporting(dlls, true), 0x200, 3000, "PE32+");
#if defined(_WIN32)
    // A real one, as the linker made it.
    std::string core;
    ASSERT_TRUE(appcore::host::ReadFile(platform::ExecutableDirectory() + L"AppCore.dll", &core));
    std::vector<std::string> found;
    ASSERT_TRUE(appcore::ReadPeImports(core, &found));
    ASSERT_FALSE(found.empty());
    const size_t name = core.find(found[0] + '\0');
    ASSERT_NE(name, std::string::npos);
    ExpectSoundOnMutants(core, name, 1000, "AppCore.dll");
#endif
}

}  // namespace
