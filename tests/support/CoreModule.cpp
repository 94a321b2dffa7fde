#include "support/CoreModule.h"

namespace test {

WString ModulePath(const std::string& fileName) {
    return platform::ExecutableDirectory() + W(fileName);
}

WString PluginPath(const std::string& baseName) {
#if defined(_WIN32)
    return ModulePath(baseName + ".dll");
#else
    return ModulePath(baseName + ".so");
#endif
}

bool CoreModule::Load(const std::string& baseName) {
    std::string why;
    const Status status = platform::CoreModule::Load(BesideExecutable(W(baseName)), &why);
    if (status != kLoaded) ADD_FAILURE() << Explain(status, why);
    return status == kLoaded;
}

}  // namespace test
