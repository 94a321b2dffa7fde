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
    Unload();
    std::string error;
    const WString path = platform::ExecutableDirectory() + platform::LibraryFileName(W(baseName));
    m_Library = platform::Library(platform::OpenLibrary(path.c_str(), &error));
    if (!m_Library) {
        ADD_FAILURE() << "cannot load the core module: " << error;
        return false;
    }
    m_pfnCreate = reinterpret_cast<IAPP_interface::CreateIAppCoreFn>(
        m_Library.Symbol("Instance_CreateIAppCore"));
    m_pfnDestroy = reinterpret_cast<IAPP_interface::DestroyIAppCoreFn>(
        m_Library.Symbol("Instance_DestroyIAppCore"));
    if (!m_pfnCreate || !m_pfnDestroy) {
        ADD_FAILURE() << "the core module lacks its exports";
        m_Library.Reset();
        return false;
    }
    m_pCore = m_pfnCreate();
    return m_pCore != nullptr;
}

void CoreModule::Unload() {
    m_Library.Reset();
    m_pCore = nullptr;
    m_pfnCreate = nullptr;
    m_pfnDestroy = nullptr;
}

}  // namespace test
