/// The host library's loader of the core module.
/// @file
/// The core module as a host loads it: the library, its two exports and the
/// core they give. Every host of this tree (appcore, the sample host, the
/// benchmarks, the tests and the plug-in test kit) loads it through this.
#ifndef APPCORE_HOST_COREMODULE_H
#define APPCORE_HOST_COREMODULE_H

#include <string>

#include "IAppCore.h"
#include "host/Library.h"
#include "host/Text.h"

namespace appcore {
namespace host {

/// One core module, loaded, with its core; closed (the core destroyed
/// first) when the object goes.
class CoreModule {
public:
    CoreModule() = default;
    /// As a host ends: Instance_DestroyIAppCore, then the library is closed.
    ~CoreModule() { Close(); }
    CoreModule(const CoreModule&) = delete;
    CoreModule& operator=(const CoreModule&) = delete;

    /// Opens the library, finds its exports and takes the core; whatever was
    /// loaded before is closed first (without Destroy). False when it did not
    /// load; then nothing stays loaded and *error (when given) says why, for
    /// the user, naming the file: no such file, not a loadable library (with
    /// the system's reason), not the core module, or no core given.
    bool Load(const WString& path, std::string* error = nullptr);
    /// The message for a core module that is refused before it is loaded,
    /// for hosts that check more than Load does: why, with the file named.
    static std::string Refusal(const WString& path, const std::string& why);
    /// The file of the core module under this base name in the running
    /// executable's folder: libAppCore.so, AppCore.dll. Empty when that
    /// folder cannot be told, or on Linux when its name is not UTF-8.
    static WString BesideExecutable(const WString& baseName = IAPP_TEXT("AppCore"));

    /// Instance_DestroyIAppCore: listeners dropped, plug-ins shut down. The
    /// core stays usable, and a second call does no harm.
    void Destroy() const {
        if (m_pfnDestroy) m_pfnDestroy();
    }
    /// Closes the library without Destroy: the module's static destruction
    /// tears the core down when this was the last handle to it (a loaded
    /// plug-in keeps one until the next Destroy).
    void Unload();
    /// Destroy, then Unload: the tidy end of a host.
    void Close() {
        if (Loaded()) Destroy();
        Unload();
    }

    /// True between a successful Load and the next Unload.
    bool Loaded() const { return m_Library.IsOpen(); }
    /// Empty when the core made its hidden window, which alone carries posted
    /// events to the thread that loaded it; otherwise why it has none and
    /// what to do about it (under Wine: a prefix without a graphics driver).
    /// As found by Load, on the loading thread.
    const std::string& WhyNoWindow() const { return m_NoWindow; }
    /// The core that Instance_CreateIAppCore gave; null when nothing is loaded.
    IAPP_interface::IAppCore* Core() const { return m_pCore; }
    /// The module's Instance_CreateIAppCore; null when nothing is loaded.
    IAPP_interface::CreateIAppCoreFn CreateFn() const { return m_pfnCreate; }
    /// An export of the core module; null when there is none or nothing loaded.
    void* Symbol(const char* name) const;
    /// One of the core's services (or any registered interface) by name; null
    /// when there is none or no core.
    template <class I>
    I* Service(const IAPP_interface::WChar* name) const {
        void* p = nullptr;
        return m_pCore && m_pCore->QueryInterface(name, &p) == 0 ? static_cast<I*>(p) : nullptr;
    }

private:
    Library m_Library;
    IAPP_interface::IAppCore* m_pCore = nullptr;
    IAPP_interface::CreateIAppCoreFn m_pfnCreate = nullptr;
    IAPP_interface::DestroyIAppCoreFn m_pfnDestroy = nullptr;
    std::string m_NoWindow;
};

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_COREMODULE_H
