// appcore reads what a module was built for from its header, so that it can
// name a plug-in of another architecture instead of failing to load it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModuleHeader.h"

namespace {

using appcore::ModuleTarget;
using appcore::ReadModuleTarget;

// Low byte first, as PE and little-endian ELF store it: 0x8664 becomes 64 86.
std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

// A DOS header whose e_lfanew points at a PE header with this Machine.
std::string Pe(uint16_t machine, uint32_t peAt = 0x80) {
    std::string s(peAt, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    // Writes the offset low byte first into the four bytes at 0x3C: 0x80 gives 80 00 00 00, and
    // 0x400 gives 00 04 00 00.
    for (int i = 0; i < 4; ++i) s[0x3C + i] = char(peAt >> (8 * i) & 0xFF);
    // The explicit length of 4 keeps the two NULs of the signature. The machine and 18 zero bytes
    // then fill the 20-byte file header.
    return s + std::string("PE\0\0", 4) + Le16(machine) + std::string(18, '\0');
}

// An ELF identification and header up to e_machine.
std::string Elf(char cls, char data, uint16_t machine) {
    // The literal is split after \x7F because the E would otherwise be read as another hex digit.
    // 4 + 1 + 1 + 12 bytes put e_machine at offset 18.
    std::string s = std::string("\x7F" "ELF", 4) + cls + data + std::string(12, '\0');
    // Data 2 means big-endian, so machine 40 is written 00 28. Any other value, even the invalid
    // 0, gets the low byte first.
    s += data == 2 ? std::string{char(machine >> 8), char(machine & 0xFF)} : Le16(machine);
    return s;
}

std::string NoSignature() {
    std::string s = Pe(0x014C);
    // The signature starts at 0x80, so this turns "PE" into "PX" and leaves the offset and the
    // machine intact.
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
        // The cut rows end inside the machine field: PE keeps 0x84 of the bytes 0x84 and 0x85, and
        // ELF keeps 19 of 20 bytes. Half a number must give an empty target.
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
    // On the same system the machine alone is named; when the system differs, as below, both sides
    // are given in full.
    EXPECT_EQ(appcore::ForeignTarget(ModuleTarget{self.system, other}, "plug-in"),
              other + " plug-in; this " + program + " is " + self.machine);
    const std::string otherSystem = self.system == "Linux" ? "Windows" : "Linux";
    EXPECT_EQ(appcore::ForeignTarget(ModuleTarget{otherSystem, self.machine}, "library"),
              otherSystem + " " + self.machine + " library; this " + program + " is " + self.system + " " +
                  self.machine);
}

std::string Le32(uint32_t v) { return Le16(uint16_t(v & 0xFFFF)) + Le16(uint16_t(v >> 16)); }

void Put(std::string& s, size_t at, const std::string& bytes) {
    // Grows the string with zeros when the bytes reach past its end. The replacement is as long as
    // what it covers, so nothing behind it moves.
    if (s.size() < at + bytes.size()) s.resize(at + bytes.size(), '\0');
    s.replace(at, bytes.size(), bytes);
}

// A PE file (PE32 or PE32+) whose one section, at RVA 0x1000 and file offset
// 0x200, holds an import table naming the DLLs, followed by their names.
std::string PeImporting(const std::vector<std::string>& dlls, bool plus) {
    // The signature and file header take 24 bytes, so the optional header starts at 88. Its size
    // fits 16 directories of 8 bytes: 112 + 128 = 240 for PE32+, 96 + 128 = 224 for PE32.
    const size_t pe = 0x40, optional = pe + 24, optionalSize = plus ? 240 : 224;
    const size_t directories = optional + (plus ? 112 : 96);
    std::string s(0x200, '\0');
    Put(s, 0, "MZ");
    Put(s, 0x3C, Le32(pe));
    Put(s, pe, std::string("PE\0\0", 4) + Le16(plus ? 0x8664 : 0x014C) + Le16(1));
    Put(s, pe + 20, Le16(optionalSize));
    Put(s, optional, Le16(plus ? 0x20B : 0x10B));
    Put(s, directories - 4, Le32(16));
    // The import table is the second directory, hence 8 bytes in; the field holds an RVA, not a
    // file offset.
    Put(s, directories + 8, Le32(0x1000));
    // The descriptors, up to one of zeros, then the names.
    std::string data((dlls.size() + 1) * 20, '\0');
    for (size_t i = 0; i < dlls.size(); ++i) {
        // Read before the name is appended, so data.size() is where the name will start. With two
        // DLLs that is 60, giving 0x103C; the first name takes 16 bytes with its NUL, so the
        // second starts at 0x104C.
        Put(data, i * 20 + 12, Le32(uint32_t(0x1000 + data.size())));
        Put(data, i * 20 + 16, Le32(0x2000));  // FirstThunk: anything but 0
        data += dlls[i] + '\0';
    }
    const size_t section = optional + optionalSize;
    Put(s, section, std::string(".idata\0\0", 8) + Le32(uint32_t(data.size())) + Le32(0x1000) + Le32(uint32_t(data.size())) +
                        Le32(0x200));
    s.resize(0x200);
    return s + data;
}

TEST(ModuleHeaderTest, ReadsTheDllsAPeFileImports) {
    const std::vector<std::string> dlls = {"deps_helper.dll", "KERNEL32.dll"};
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        std::vector<std::string> found;
        ASSERT_TRUE(appcore::ReadPeImports(PeImporting(dlls, plus), &found));
        EXPECT_EQ(found, dlls);
        // Reuses the filled vector, so this also shows that a call clears the names of an earlier
        // one.
        ASSERT_TRUE(appcore::ReadPeImports(PeImporting({}, plus), &found));
        EXPECT_TRUE(found.empty());
    }
}

// A file cut short or damaged anywhere in the table is refused, never read
// past its end.
TEST(ModuleHeaderTest, RefusesAnImportTableThatIsNotWhole) {
    const std::string whole = PeImporting({"deps_helper.dll", "KERNEL32.dll"}, true);
    // Two descriptors and the zero one take 60 bytes, with the names behind them. The cuts at 30
    // and 40 therefore fall inside the second descriptor and just before the zero one.
    const size_t table = 0x200, names = table + 3 * 20;
    std::string nameOutside = whole;
    // Replaces the first descriptor's name address. The section starts at 0x1000 and is only 89
    // bytes long, so 0x9000 lies far outside it.
    Put(nameOutside, table + 12, Le32(0x9000));
    std::string unterminated = whole;
    // The file's last byte is the NUL of the last name, so dropping it leaves a name that runs to
    // the end of the file.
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

}  // namespace
