// The files and path strings behind a program's symbolic paths, the same for
// the real core and the model: the model orders its plug-ins by these very
// strings, as the core does.
#ifndef TESTS_MODEL_WORLD_H
#define TESTS_MODEL_WORLD_H

#include <string>

#include "model/Interpreter.h"

namespace model {

// Files besides the scripted ones.
enum : int { kNoStartupFile = kActors, kNoFile = -1 };

struct PathValue {
    bool null = false;
    Text text;
    int file = kNoFile;  // kFileA..kFileC, kNoStartupFile, or kNoFile
};

// The scripted plug-in's file name for a file ("mp_a"), without extension.
std::string PluginBaseName(int file);
PathValue PathOf(int path);

}  // namespace model

#endif  // TESTS_MODEL_WORLD_H
