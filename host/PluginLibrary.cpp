// A plug-in's library opened by a host, and its entry points called under one
// policy for exceptions.
#include "host/PluginLibrary.h"

#include "IPluginMagr.h"

namespace appcore {
namespace host {

using namespace IAPP_interface;

bool PluginLibrary::Open(const WString& path, std::string* error) {
    Close();
    if (!m_Library.Open(path, error)) return false;
    // A missing export does not fail Open: its pointer stays null, and Startup or Shutdown then
    // returns -1 without a call.
    m_pfnStartup = reinterpret_cast<PluginStartupFn>(m_Library.Symbol("Dll_Startup"));
    m_pfnShutdown = reinterpret_cast<PluginShutdownFn>(m_Library.Symbol("Dll_Shutdown"));
    return true;
}

int32_t PluginLibrary::Startup(IAppCore* core, bool* threw) {
    // Cleared before anything can return, so -1 with *threw false means a missing export or the
    // plug-in's own result, and -1 with true an exception.
    if (threw) *threw = false;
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
    // Both pointers lead into the library's code, so they are dropped before it is unloaded.
    m_pfnStartup = nullptr;
    m_pfnShutdown = nullptr;
    m_Library.Close();
}

}  // namespace host
}  // namespace appcore
