/*
 * Opens a plug-in's library and calls its two entry points under a guard against exceptions. Open
 * looks both up once and keeps them, Startup and Shutdown call through the kept pointers, and
 * Close drops them before the library goes.
 */
#include "host/PluginLibrary.h"

#include "IPluginMagr.h"
#include "platform/DynamicLibrary.h"

namespace appcore {
namespace host {

using namespace IAPP_interface;

bool PluginLibrary::Open(const WString& path, std::string* error) {
    Close();
    std::string why;
    const platform::LibraryHandle library = platform::OpenLibrary(path.c_str(), &why);
    if (!library) {
        if (error) *error = why;
        return false;
    }
    m_pLibrary = library;
    // A missing export does not fail Open; its pointer stays null, and the matching call then
    // returns -1.
    m_pfnStartup = reinterpret_cast<PluginStartupFn>(platform::FindSymbol(library, "Dll_Startup"));
    m_pfnShutdown = reinterpret_cast<PluginShutdownFn>(platform::FindSymbol(library, "Dll_Shutdown"));
    return true;
}

int32_t PluginLibrary::Startup(IAppCore* core, bool* threw) {
    if (threw) *threw = false;
    // This -1 leaves *threw false, which tells a missing export from an exception. A plug-in may
    // also return -1 itself.
    if (!m_pfnStartup) return -1;
    try {
        return m_pfnStartup(core);
    } catch (...) {
        if (threw) *threw = true;
        return -1;
    }
}

int32_t PluginLibrary::Shutdown(bool* threw) {
    if (threw) *threw = false;
    if (!m_pfnShutdown) return -1;
    try {
        return m_pfnShutdown();
    } catch (...) {
        if (threw) *threw = true;
        return -1;
    }
}

void PluginLibrary::Close() {
    m_pfnStartup = nullptr;
    m_pfnShutdown = nullptr;
    if (m_pLibrary) platform::CloseLibrary(static_cast<platform::LibraryHandle>(m_pLibrary));
    m_pLibrary = nullptr;
}

}  // namespace host
}  // namespace appcore
