/// The host library's plug-in library: opened by a host, its entry points called.
/// @file
/// A plug-in's library as a host opens it itself, to look at it or to run
/// its entry points outside the plug-in manager.
#ifndef APPCORE_HOST_PLUGINLIBRARY_H
#define APPCORE_HOST_PLUGINLIBRARY_H

#include <stdint.h>

#include <string>

#include "IAppCore.h"
#include "IPluginMagr.h"
#include "host/Library.h"
#include "host/Text.h"

namespace appcore {
namespace host {

/// The entry points are called as the plug-in manager calls them, with one
/// policy for exceptions: none may leave an export, so one that does is
/// caught here and the call counts as failed (-1), with *threw set.
class PluginLibrary {
public:
    PluginLibrary() = default;
    /// Closes the library; its entry points are not called.
    ~PluginLibrary() { Close(); }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    /// Opens the library (its static constructors run); what was open before
    /// is closed first. False when it does not load; then *error (when given)
    /// holds the system's reason.
    bool Open(const WString& path, std::string* error = nullptr);
    /// True between a successful Open and Close.
    bool IsOpen() const { return m_Library.IsOpen(); }
    /// True when the open library exports Dll_Startup.
    bool HasStartup() const { return m_pfnStartup != nullptr; }
    /// True when the open library exports Dll_Shutdown.
    bool HasShutdown() const { return m_pfnShutdown != nullptr; }

    /// Dll_Startup with the core: its result, or -1 when it is not exported
    /// or an exception left it.
    int32_t Startup(IAPP_interface::IAppCore* core, bool* threw = nullptr);
    /// Dll_Shutdown: its result, or -1 when it is not exported or an
    /// exception left it.
    int32_t Shutdown(bool* threw = nullptr);
    /// Unloads the library (its static destructors run).
    void Close();

private:
    Library m_Library;
    IAPP_interface::PluginStartupFn m_pfnStartup = nullptr;
    IAPP_interface::PluginShutdownFn m_pfnShutdown = nullptr;
};

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_PLUGINLIBRARY_H
