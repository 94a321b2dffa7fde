// Loading of the core module; platform-neutral, on top of DynamicLibrary.h.
#include "CoreModule.h"

#include "MessageLoop.h"

namespace platform {

CoreModule::Status CoreModule::Load(const WString& path, std::string* why) {
    Unload();
    // The checks below work on locals and fill the members only once a core exists, so a failed
    // load leaves the object as Unload left it: Loaded() false, Core() null.
    std::string reason;
    Library library(OpenLibrary(path.c_str(), &reason));
    if (!library) {
        if (why) *why = reason;
        return kNotLoadable;
    }
    auto create = reinterpret_cast<IAPP_interface::CreateIAppCoreFn>(library.Symbol("Instance_CreateIAppCore"));
    auto destroy = reinterpret_cast<IAPP_interface::DestroyIAppCoreFn>(library.Symbol("Instance_DestroyIAppCore"));
    // Unlike the first failure, this one and the next leave *why untouched, so a caller's string
    // keeps its former content.
    if (!create || !destroy) return kNotTheCore;
    IAPP_interface::IAppCore* core = create();
    if (!core) return kNoCore;
    m_Library = std::move(library);
    m_pCore = core;
    m_pfnCreate = create;
    m_pfnDestroy = destroy;
    // The core makes its window while it is built, on this thread.
    m_NoWindow = WhyNoWindowOfClass(IAPP_TEXT("QuillEventClassName"));
    return kLoaded;
}

WString CoreModule::BesideExecutable(const WString& baseName) {
    return ExecutableDirectory() + LibraryFileName(baseName);
}

std::string CoreModule::Explain(Status status, const std::string& why) {
    switch (status) {
    case kLoaded:
        return std::string();
    case kNotLoadable:
        return "cannot load the core module: " + why;
    case kNotTheCore:
        return "not the core module: it does not export Instance_CreateIAppCore and Instance_DestroyIAppCore";
    case kNoCore:
        break;
    }
    // Shared by kNoCore and any value outside the enum, so each path returns a string.
    return "the core module gave no core";
}

// Clears the pointers into the module before the library closes. With m_pfnDestroy null, a later
// Destroy does nothing, and a repeated Unload finds only empty members.
void CoreModule::Unload() {
    m_pCore = nullptr;
    m_pfnCreate = nullptr;
    m_pfnDestroy = nullptr;
    m_NoWindow.clear();
    m_Library.Reset();
}

}  // namespace platform
