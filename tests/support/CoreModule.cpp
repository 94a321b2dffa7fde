// Tests' loader of the core module and their paths of modules and plug-ins.
#include "support/CoreModule.h"

namespace test {

WString ModulePath(const std::string& fileName) {
    return platform::ExecutableDirectory() + W(fileName);
}

WString PluginPath(const std::string& baseName) {
    return platform::ExecutableDirectory() + appcore::host::PluginFileName(W(baseName));
}

bool CoreModule::Load(const std::string& baseName) {
    std::string error;
    if (m_Module.Load(appcore::host::CoreModule::BesideExecutable(W(baseName)), &error)) return true;
    // Records a non-fatal failure, so the test runs on and the caller must check the result before
    // using Core().
    ADD_FAILURE() << error;
    return false;
}

}  // namespace test
