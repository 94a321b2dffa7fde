// What a module was built for, in appcore's words.
#include "ModuleHeader.h"

#include <stdio.h>

#include "host/FileSystem.h"

namespace appcore {

namespace {

std::string Machine(const platform::ModuleKind& kind) {
    if (const char* name = platform::MachineName(kind)) return name;
    char text[24];
    snprintf(text, sizeof text, "machine 0x%04X", kind.machine);
    return text;
}

}  // namespace

ModuleTarget ReadModuleTarget(const std::string& head) {
    ModuleTarget t;
    const platform::ModuleKind kind = platform::ReadModuleKind(head.data(), head.size());
    if (kind.format == platform::ModuleFormat::kNone) return t;
    t.system = kind.format == platform::ModuleFormat::kPe ? "Windows" : "Linux";
    t.machine = Machine(kind);
    return t;
}

ModuleTarget ThisProgram() {
    ModuleTarget t;
#if defined(_WIN32)
    t.system = "Windows";
#else
    t.system = "Linux";
#endif
    const char* machine = platform::ThisMachineName();
    t.machine = machine ? machine : "an unknown machine";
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
