// The core module as a host loads it: the library, its two exports and the
// core they give. Every host of this tree (appcore, the sample host, the
// benchmarks, the tests and the plug-in test kit) loads it through this.
#ifndef PLATFORM_COREMODULE_H
#define PLATFORM_COREMODULE_H

#include <string>

#include "DynamicLibrary.h"
#include "IAppCore.h"
#include "Text.h"

namespace platform {

class CoreModule {
public:
    enum Status {
        kLoaded,
        kNotLoadable,  // the system could not load the file
        kNotTheCore,   // it lacks Instance_CreateIAppCore or Instance_DestroyIAppCore
        kNoCore,       // Instance_CreateIAppCore gave null
    };

    CoreModule() = default;
    // As a host ends: Instance_DestroyIAppCore, then the library is closed.
    ~CoreModule() { Close(); }
    CoreModule(const CoreModule&) = delete;
    CoreModule& operator=(const CoreModule&) = delete;

    // Opens the library, finds its exports and takes the core; whatever was
    // loaded before is closed first (without Destroy). On failure nothing
    // stays loaded, and for kNotLoadable *why (when given) holds the
    // system's reason.
    Status Load(const WString& path, std::string* why = nullptr);
    // The file of the core module under this base name in the running
    // executable's folder: libAppCore.so, AppCore.dll.
    static WString BesideExecutable(const WString& baseName = IAPP_TEXT("AppCore"));
    // A message for a failed load, for hosts that have nothing to add.
    static std::string Explain(Status status, const std::string& why);

    // Instance_DestroyIAppCore: listeners dropped, plug-ins shut down. The
    // core stays usable, and a second call does no harm.
    void Destroy() const {
        if (m_pfnDestroy) m_pfnDestroy();
    }
    // Closes the library without Destroy: the module's static destruction
    // tears the core down when this was the last handle to it (a loaded
    // plug-in keeps one until the next Destroy).
    void Unload();
    // Destroy, then Unload: the tidy end of a host.
    void Close() {
        if (Loaded()) Destroy();
        Unload();
    }

    bool Loaded() const { return static_cast<bool>(m_Library); }
    // Empty when the core made its hidden window, which alone carries posted
    // events to the thread that loaded it; otherwise why it has none and
    // what to do about it (under Wine: a prefix without a graphics driver).
    // As found by Load, on the loading thread.
    const std::string& WhyNoWindow() const { return m_NoWindow; }
    IAPP_interface::IAppCore* Core() const { return m_pCore; }
    IAPP_interface::CreateIAppCoreFn CreateFn() const { return m_pfnCreate; }
    void* Symbol(const char* name) const { return m_Library.Symbol(name); }
    // One of the core's services (or any registered interface) by name; null
    // when there is none or no core.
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

}  // namespace platform

#endif  // PLATFORM_COREMODULE_H
