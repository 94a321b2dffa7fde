// Loads the core module from its own folder, as a host does, and says which
// file it loaded or why it refused: run from a folder whose name is not UTF-8.
#include <stdio.h>

#include <string>

#include "host/CoreModule.h"
#include "host/Text.h"

int main() {
    appcore::host::CoreModule module;
    const appcore::host::WString path = appcore::host::CoreModule::BesideExecutable();
    std::string error;
    if (!module.Load(path, &error)) {
        printf("refused: %s\n", error.c_str());
        return 2;
    }
    printf("loaded %s\n", appcore::host::ToUtf8(path).c_str());
    module.Destroy();
    module.Unload();
    return 0;
}
