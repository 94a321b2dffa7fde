// What a module file is, read from its bytes: the format (PE or ELF) and
// the machine it was built for, and the DLLs a PE file imports. Portable byte
// parsing, the same on every platform, so that a program on one system can
// name a module of the other; the checks before a load read files through
// the same readers.
#ifndef PLATFORM_MODULEFILE_H
#define PLATFORM_MODULEFILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace platform {

enum class ModuleFormat { kNone, kPe, kElf };

// What a module file was built for, from its headers.
struct ModuleKind {
    ModuleFormat format = ModuleFormat::kNone;  // kNone: no module file
    uint16_t machine = 0;                       // PE's Machine, or ELF's e_machine
    // ELF's class (1: 32-bit, 2: 64-bit) and byte order (1: little, 2: big),
    // as a file with ELF's magic says them, whether known or not.
    unsigned char elfClass = 0, elfByteOrder = 0;
};

// From the first bytes of a file (the whole file will do).
ModuleKind ReadModuleKind(const void* bytes, size_t size);

// The machine's name ("x86", "x64", "ARM64", "ARM"), or null for a machine
// without one here.
const char* MachineName(const ModuleKind& kind);

// The machine this program was built for: its name (null where it has none
// here) and its code in each format (0 where there is none).
const char* ThisMachineName();
uint16_t ThisPeMachine();
uint16_t ThisElfMachine();

// The names of the DLLs that a PE file of any machine imports (its import
// table, not its delay-loaded imports), in the table's order, each name once.
// False when the file is no PE file, its table does not lie whole within the
// file, or a name is empty or overlaps another or the table: what is read
// stays below the file's size, however the table is damaged.
bool ReadPeImports(const std::string& file, std::vector<std::string>* dlls);

}  // namespace platform

#endif  // PLATFORM_MODULEFILE_H
