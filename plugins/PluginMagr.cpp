#include "plugins/PluginMagr.h"

#include <map>
#include <memory>
#include <set>

#include "core/WName.h"
#include "platform/DynamicLibrary.h"

namespace IAPP_interface {

namespace {

// Owns one module handle and frees the library with itself.
struct ModuleHolder {
    platform::Library library;
};

typedef std::map<WString, std::unique_ptr<ModuleHolder>, WNameLess> ModuleMap;

// A plug-in's exceptions stop at the boundary: a throwing start counts as a
// failed start, a throwing shutdown as a finished one.
int32_t CallStartup(const ModuleHolder& module, IAppCore* owner, bool& found) {
    auto startup = reinterpret_cast<PluginStartupFn>(module.library.Symbol("Dll_Startup"));
    found = startup != nullptr;
    if (!startup) return -1;
    try {
        return startup(owner);
    } catch (...) {
        return -1;
    }
}

void CallShutdown(const ModuleHolder& module) {
    auto shutdown = reinterpret_cast<PluginShutdownFn>(module.library.Symbol("Dll_Shutdown"));
    if (!shutdown) return;
    try {
        shutdown();
    } catch (...) {
    }
}

}  // namespace

struct CPluginMagr::State {
    ModuleMap modules;
    IAppCore* owner;
    CLock lock;
    // Paths whose Dll_Startup is running: loading one of them again from
    // inside its own start would recurse without end.
    std::set<WString, WNameLess> starting;

    explicit State(IAppCore* o) : owner(o) {}
};

CPluginMagr::CPluginMagr(IAppCore* owner) : m_pState(new State(owner)) {}

CPluginMagr::~CPluginMagr() {
    UnloadAllPlugins();
    delete m_pState;
    m_pState = nullptr;
}

CLock& CPluginMagr::LoadLock() { return m_pState->lock; }

int32_t CPluginMagr::LoadPlugin(const WChar* path) {
    if (!path || path[0] == 0) return -1;
    // Every allocation comes before Dll_Startup: out of memory, the exception
    // reaches the caller with nothing loaded.
    State& s = *m_pState;
    CAutoLock lock(s.lock);
    WString key(path);
    if (s.modules.count(key)) return 0;
    if (s.starting.count(key)) return -1;

    // The map node is made before the start, so that recording a started
    // plug-in cannot fail for lack of memory.
    ModuleMap node;
    ModuleHolder& module = *node.emplace(key, std::unique_ptr<ModuleHolder>(new ModuleHolder))
                                .first->second;
    module.library = platform::Library(platform::OpenLibrary(path));
    if (!module.library) return -1;

    auto mark = s.starting.insert(key).first;
    struct Unmark {
        std::set<WString, WNameLess>& set;
        std::set<WString, WNameLess>::iterator at;
        ~Unmark() { set.erase(at); }
    } unmark{s.starting, mark};

    bool hasStartup = false;
    if (CallStartup(module, s.owner, hasStartup) != 0) {
        if (hasStartup) CallShutdown(module);
        return -1;  // the holder frees the library
    }
    s.modules.insert(node.extract(node.begin()));
    return 0;
}

int32_t CPluginMagr::UnloadPlugin(const WChar* path) {
    if (!path || path[0] == 0) return -1;
    State& s = *m_pState;
    CAutoLock lock(s.lock);
    auto it = s.modules.find(RefOf(path));
    if (it == s.modules.end()) return 0;
    std::unique_ptr<ModuleHolder> module = std::move(it->second);
    s.modules.erase(it);
    CallShutdown(*module);
    return 0;
}

void CPluginMagr::UnloadAllPlugins() {
    State& s = *m_pState;
    CAutoLock lock(s.lock);
    // The first entry is taken afresh each time: a Dll_Shutdown may unload
    // or load other plug-ins meanwhile.
    while (!s.modules.empty()) {
        auto it = s.modules.begin();
        std::unique_ptr<ModuleHolder> module = std::move(it->second);
        s.modules.erase(it);
        CallShutdown(*module);
    }
}

}  // namespace IAPP_interface
