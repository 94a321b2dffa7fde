#include "ModuleHeader.h"

#include <stdint.h>
#include <stdio.h>

#include <iterator>
#include <map>
#include <set>

#include "host/FileSystem.h"

namespace appcore {

namespace {

// Little-endian unless told otherwise; false when the bytes end first.
bool Read16(const std::string& s, size_t at, uint16_t* v, bool big = false) {
    if (at > s.size() || s.size() - at < 2) return false;
    const auto b0 = static_cast<uint8_t>(s[at]), b1 = static_cast<uint8_t>(s[at + 1]);
    *v = big ? static_cast<uint16_t>(b0 << 8 | b1) : static_cast<uint16_t>(b1 << 8 | b0);
    return true;
}

bool Read32(const std::string& s, size_t at, uint32_t* v) {
    uint16_t lo, hi;
    if (!Read16(s, at, &lo) || !Read16(s, at + 2, &hi)) return false;
    *v = static_cast<uint32_t>(hi) << 16 | lo;
    return true;
}

std::string Unknown(uint16_t machine) {
    char text[24];
    snprintf(text, sizeof text, "machine 0x%04X", machine);
    return text;
}

std::string PeMachine(uint16_t m) {
    switch (m) {
        case 0x014C: return "x86";
        case 0x8664: return "x64";
        case 0xAA64: return "ARM64";
        case 0x01C0:
        case 0x01C4: return "ARM";
        default: return Unknown(m);
    }
}

std::string ElfMachine(uint16_t m) {
    switch (m) {
        case 3: return "x86";
        case 62: return "x64";
        case 183: return "ARM64";
        case 40: return "ARM";
        default: return Unknown(m);
    }
}

// A PE file's sections, to find where a relative virtual address lies in it.
struct Section {
    uint32_t address, size, offset, rawSize;
};

// The file offset of rva, and how many bytes from there belong to its
// section (at most to the end of the file); false when no section holds it.
bool FileOffset(const std::vector<Section>& sections, size_t fileSize, uint32_t rva, size_t* at, size_t* left) {
    for (const Section& s : sections) {
        const uint32_t span = s.size > s.rawSize ? s.size : s.rawSize;
        if (rva < s.address || rva - s.address >= span) continue;
        const uint64_t into = rva - s.address, offset = uint64_t(s.offset) + into;
        if (into >= s.rawSize || offset >= fileSize) return false;  // not in the file
        uint64_t end = uint64_t(s.offset) + s.rawSize;
        if (end > fileSize) end = fileSize;
        *at = static_cast<size_t>(offset);
        *left = static_cast<size_t>(end - offset);
        return true;
    }
    return false;
}

}  // namespace

bool ReadPeImports(const std::string& file, std::vector<std::string>* dlls) {
    dlls->clear();
    uint32_t pe;
    uint16_t sectionCount, optionalSize, magic;
    if (file.compare(0, 2, "MZ") != 0 || !Read32(file, 0x3C, &pe) || pe > file.size() ||
        file.compare(pe, 4, std::string("PE\0\0", 4)) != 0 || !Read16(file, size_t(pe) + 6, &sectionCount) ||
        !Read16(file, size_t(pe) + 20, &optionalSize) || !Read16(file, size_t(pe) + 24, &magic))
        return false;
    // The optional header: PE32 or PE32+, whose data directories begin at
    // different offsets; the import table is directory 1.
    const size_t optional = size_t(pe) + 24;
    size_t countAt, directories;
    if (magic == 0x10B) {
        countAt = optional + 92;
        directories = optional + 96;
    } else if (magic == 0x20B) {
        countAt = optional + 108;
        directories = optional + 112;
    } else {
        return false;
    }
    uint32_t directoryCount, importRva;
    if (!Read32(file, countAt, &directoryCount)) return false;
    if (directoryCount < 2 || directories + 16 > optional + optionalSize) return true;  // no import table
    if (!Read32(file, directories + 8, &importRva)) return false;
    if (importRva == 0) return true;

    std::vector<Section> sections;
    const size_t table = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        Section s;
        const size_t at = table + size_t(i) * 40;
        if (!Read32(file, at + 8, &s.size) || !Read32(file, at + 12, &s.address) || !Read32(file, at + 16, &s.rawSize) ||
            !Read32(file, at + 20, &s.offset))
            return false;
        sections.push_back(s);
    }
    // Descriptors of 20 bytes, up to one of zeros; the name of each DLL is a
    // NUL-terminated string in some section. The table lies in one section,
    // read forward, so it ends within the file; what a damaged table could
    // still do is name one long string many times, or strings that overlap,
    // and so copy far more than the file holds. Each name is kept once, and
    // a name that overlaps another, or the table itself, is refused: what is
    // copied stays below the file's size.
    size_t at, left;
    if (!FileOffset(sections, file.size(), importRva, &at, &left)) return false;
    const size_t tableAt = at;
    std::map<size_t, size_t> names;  // file offset of each name kept -> its end
    std::set<std::string> kept;
    for (;; at += 20, left -= 20) {
        uint32_t nameRva, firstThunk;
        if (left < 20 || !Read32(file, at + 12, &nameRva) || !Read32(file, at + 16, &firstThunk)) return false;
        if (nameRva == 0 && firstThunk == 0) break;
        size_t nameAt, nameLeft;
        if (!FileOffset(sections, file.size(), nameRva, &nameAt, &nameLeft)) return false;
        if (names.count(nameAt)) continue;  // the same name again
        const size_t end = file.find('\0', nameAt);
        if (end == std::string::npos || end - nameAt >= nameLeft || end == nameAt) return false;
        const auto next = names.lower_bound(nameAt);
        if ((next != names.end() && next->first <= end) || (next != names.begin() && std::prev(next)->second >= nameAt))
            return false;
        names.emplace(nameAt, end);
        std::string name = file.substr(nameAt, end - nameAt);
        if (kept.insert(name).second) dlls->push_back(std::move(name));
    }
    // No name within the table, the descriptor of zeros included.
    const size_t tableEnd = at + 20;
    const auto inTable = names.lower_bound(tableAt);
    if (inTable != names.end() && inTable->first < tableEnd) return false;
    if (inTable != names.begin() && std::prev(inTable)->second >= tableAt) return false;
    return true;
}

ModuleTarget ReadModuleTarget(const std::string& head) {
    ModuleTarget t;
    if (head.compare(0, 2, "MZ") == 0) {
        // The DOS header's e_lfanew gives the offset of "PE\0\0"; the
        // file header's Machine follows it.
        uint32_t pe;
        uint16_t machine;
        if (!Read32(head, 0x3C, &pe) || head.size() < 6 || pe > head.size() - 6 ||
            head.compare(pe, 4, std::string("PE\0\0", 4)) != 0 || !Read16(head, pe + 4, &machine))
            return t;
        t.system = "Windows";
        t.machine = PeMachine(machine);
    } else if (head.compare(0, 4, "\x7F" "ELF") == 0) {
        // e_ident[EI_DATA] says the byte order of e_machine, at 18.
        uint16_t machine;
        if (head.size() < 6 || (head[5] != 1 && head[5] != 2) || !Read16(head, 18, &machine, head[5] == 2))
            return t;
        t.system = "Linux";
        t.machine = ElfMachine(machine);
    }
    return t;
}

ModuleTarget ThisProgram() {
    ModuleTarget t;
#if defined(_WIN32)
    t.system = "Windows";
#else
    t.system = "Linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    t.machine = "x64";
#elif defined(__i386__) || defined(_M_IX86)
    t.machine = "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    t.machine = "ARM64";
#elif defined(__arm__) || defined(_M_ARM)
    t.machine = "ARM";
#else
    t.machine = "an unknown machine";
#endif
    return t;
}

std::string ForeignTarget(const ModuleTarget& target, const std::string& kind) {
    const ModuleTarget self = ThisProgram();
    if (target.system.empty() || (target.system == self.system && target.machine == self.machine)) return "";
#if defined(_WIN32)
    const std::string program = "appcore.exe";
#else
    const std::string program = "appcore";
#endif
    // The system is named only where it differs.
    if (target.system == self.system) return target.machine + " " + kind + "; this " + program + " is " + self.machine;
    return target.system + " " + target.machine + " " + kind + "; this " + program + " is " + self.system + " " +
           self.machine;
}

std::string ForeignModule(const platform::WString& path, const std::string& kind) {
    std::string content;
    if (!host::ReadFile(path, &content)) return "";
    return ForeignTarget(ReadModuleTarget(content), kind);
}

}  // namespace appcore
