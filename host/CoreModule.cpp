// Loading of the core module; platform-neutral, on top of the host library's
// Library and the platform's file checks.
#include "host/CoreModule.h"

#include "platform/DynamicLibrary.h"
#include "platform/FileSystem.h"
#include "host/MessageLoop.h"

#include <utility>

namespace appcore {
namespace host {

namespace {
std::string Quoted(const WString& path) { return host::Quoted(ToUtf8(path)); }
}  // namespace

bool CoreModule::Load(const WString& path, std::string* error) {
    Unload();
    std::string ignored;
    std::string& message = error ? *error : ignored;
    if (path.empty()) {
        message = "cannot load the core module: no path (beside the program: its folder cannot be told, or its "
                  "name is not UTF-8)";
        return false;
    }
    // Asked first, so that a FIFO or a device is never opened.
    const std::string notAFile = platform::WhyNotAFile(path);
    if (!notAFile.empty()) {
        message = Refusal(path, notAFile);
        return false;
    }
    std::string why;
    Library library;
    if (!library.Open(path, &why)) {
        message = Quoted(path) + " is not a loadable library: " + why;
        return false;
    }
    auto create = reinterpret_cast<IAPP_interface::CreateIAppCoreFn>(library.Symbol("Instance_CreateIAppCore"));
    auto destroy = reinterpret_cast<IAPP_interface::DestroyIAppCoreFn>(library.Symbol("Instance_DestroyIAppCore"));
    if (!create || !destroy) {
        message = Quoted(path) +
                  " is not the core module: it does not export Instance_CreateIAppCore and Instance_DestroyIAppCore";
        return false;
    }
    IAPP_interface::IAppCore* core = create();
    if (!core) {
        message = Quoted(path) + " gave no core";
        return false;
    }
    m_Library = std::move(library);
    m_pCore = core;
    m_pfnCreate = create;
    m_pfnDestroy = destroy;
    // The core makes its window while it is built, on this thread.
    m_NoWindow = WhyNoWindowOfClass(IAPP_TEXT("QuillEventClassName"));
    return true;
}

std::string CoreModule::Refusal(const WString& path, const std::string& why) {
    return "cannot load the core module " + Quoted(path) + ": " + why;
}

WString CoreModule::BesideExecutable(const WString& baseName) {
    // Without the folder, the bare file name would have the loader search.
    const WString folder = platform::ExecutableDirectory();
    return folder.empty() ? WString() : folder + platform::LibraryFileName(baseName);
}

void* CoreModule::Symbol(const char* name) const {
    return m_Library.Symbol(name);
}

void CoreModule::Unload() {
    m_pCore = nullptr;
    m_pfnCreate = nullptr;
    m_pfnDestroy = nullptr;
    m_NoWindow.clear();
    m_Library.Close();
}

}  // namespace host
}  // namespace appcore
