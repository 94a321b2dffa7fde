/*
 * Turns a symbolic path into its text and file number. PathOf joins a base name, the platform's
 * extension and, for a second spelling, a prefix, and Beside puts the result in the executable's
 * directory. The missing, empty and null paths keep kNoFile.
 */
#include "model/World.h"

#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

namespace model {

namespace {
std::string Extension() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

Text Beside(const std::string& fileName) { return platform::ExecutableDirectory() + platform::FromUtf8(fileName); }
}  // namespace

std::string PluginBaseName(int file) { return "mp_" + std::string(1, char('a' + file - kFileA)); }

PathValue PathOf(int path) {
    PathValue v;
    switch (path) {
    case kPathA:
    case kPathB:
    case kPathC:
    case kPathA2:
    case kPathB2:
    case kPathC2: {
        // Path values run in pairs: 2 and 3 both give kFileA + 1, "mp_b", and the odd one takes
        // the prefix.
        v.file = kFileA + path / 2;
        // The second spelling names the same file through "./", which sorts
        // before every plain one.
        v.text = Beside((path % 2 ? "./" : "") + PluginBaseName(v.file) + Extension());
        break;
    }
    case kPathMissing:
        v.text = Beside("mp_missing" + Extension());
        break;
    case kPathNoStartup:
        v.file = kNoStartupFile;
        v.text = Beside("tp_nostartup" + Extension());
        break;
    case kPathEmpty:
        break;
    default:
        // Kept apart from kPathEmpty, whose text is empty but not null.
        v.null = true;
        break;
    }
    return v;
}

}  // namespace model
