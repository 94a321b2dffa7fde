// What a module file was built for, as appcore words it: the platform's
// readers (platform/ModuleFile.h) read the Machine field of a Windows PE
// file, e_machine of a Linux ELF file. A module built for another
// architecture cannot be loaded, and the loader's own message seldom says
// why.
#ifndef APPCORE_MODULEHEADER_H
#define APPCORE_MODULEHEADER_H

#include <string>
#include <vector>

#include "platform/ModuleFile.h"
#include "platform/Text.h"

namespace appcore {

struct ModuleTarget {
    std::string system;   // "Windows" or "Linux"; empty for no module we know
    std::string machine;  // "x86", "x64", "ARM64", "ARM", or "machine 0x..."
};

// From the first bytes of a file (the whole file will do).
ModuleTarget ReadModuleTarget(const std::string& head);
// What this program was built for.
ModuleTarget ThisProgram();
// Empty when target suits this program or is no module we know; otherwise
// what to tell the user, e.g. "x86 plug-in; this appcore.exe is x64".
std::string ForeignTarget(const ModuleTarget& target, const std::string& kind);
// ForeignTarget for a file; empty when it cannot be read.
std::string ForeignModule(const platform::WString& path, const std::string& kind);

// The names of the DLLs that a Windows PE file imports: the platform's reader.
using platform::ReadPeImports;

}  // namespace appcore

#endif  // APPCORE_MODULEHEADER_H
