// What a module file is: the table of machines, and the identity of PE and
// ELF files; portable.
#include "platform/ModuleFile.h"

#include <string.h>

#include "PeReader.h"

namespace platform {

namespace {

// The machines, by their codes in each format. Those without a name are
// here only for the code of this program's machine.
struct Machine {
    const char* name;
    uint16_t elf;
    uint16_t pe[2];
};

constexpr Machine kMachines[] = {
    {"x86", 3, {0x014C, 0}},          // EM_386, IMAGE_FILE_MACHINE_I386
    {"x64", 62, {0x8664, 0}},         // EM_X86_64, IMAGE_FILE_MACHINE_AMD64
    {"ARM64", 183, {0xAA64, 0}},      // EM_AARCH64, IMAGE_FILE_MACHINE_ARM64
    {"ARM", 40, {0x01C0, 0x01C4}},    // EM_ARM, IMAGE_FILE_MACHINE_ARM and ARMNT
    {nullptr, 243, {0, 0}},           // EM_RISCV
    {nullptr, 21, {0, 0}},            // EM_PPC64
    {nullptr, 22, {0, 0}},            // EM_S390
};

// This program's row of the table; -1 where it has none.
#if defined(__x86_64__) || defined(_M_X64)
constexpr int kThis = 1;
#elif defined(__i386__) || defined(_M_IX86)
constexpr int kThis = 0;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr int kThis = 2;
#elif defined(__arm__) || defined(_M_ARM)
constexpr int kThis = 3;
#elif defined(__riscv)
constexpr int kThis = 4;
#elif defined(__powerpc64__)
constexpr int kThis = 5;
#elif defined(__s390x__)
constexpr int kThis = 6;
#else
constexpr int kThis = -1;
#endif

}  // namespace

ModuleKind ReadModuleKind(const void* bytes, size_t size) {
    ModuleKind kind;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    FileBytes file(bytes, size);
    uint64_t pe;
    if (FindPeHeader(file, &pe)) {
        // The file header's Machine follows the signature.
        const unsigned char* machine = file.Bytes(pe + 4, 2);
        if (!machine) return kind;
        kind.format = ModuleFormat::kPe;
        kind.machine = static_cast<uint16_t>(machine[0] | machine[1] << 8);
    } else if (size >= 20 && memcmp(p, "\x7F" "ELF", 4) == 0) {
        kind.elfClass = p[4];
        kind.elfByteOrder = p[5];
        // e_ident[EI_DATA] says the byte order of e_machine, at 18.
        if (p[5] != 1 && p[5] != 2) return kind;
        kind.format = ModuleFormat::kElf;
        kind.machine = static_cast<uint16_t>(p[5] == 2 ? p[18] << 8 | p[19] : p[19] << 8 | p[18]);
    }
    return kind;
}

const char* MachineName(const ModuleKind& kind) {
    if (kind.machine == 0) return nullptr;
    for (const Machine& m : kMachines) {
        if (kind.format == ModuleFormat::kElf && m.elf == kind.machine) return m.name;
        if (kind.format == ModuleFormat::kPe && (m.pe[0] == kind.machine || m.pe[1] == kind.machine)) return m.name;
    }
    return nullptr;
}

const char* ThisMachineName() { return kThis < 0 ? nullptr : kMachines[kThis].name; }
uint16_t ThisPeMachine() { return kThis < 0 ? 0 : kMachines[kThis].pe[0]; }
uint16_t ThisElfMachine() { return kThis < 0 ? 0 : kMachines[kThis].elf; }

bool ReadPeImports(const std::string& file, std::vector<std::string>* dlls) {
    FileBytes bytes(file.data(), file.size());
    return ReadPeImports(bytes, dlls);
}

}  // namespace platform
