#include "plugins/PluginMagr.h"

#include <map>
#include <memory>

#include "core/ForeignCalls.h"
#include "core/Lock.h"
#include "core/WName.h"
#include "platform/DynamicLibrary.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace IAPP_interface {

namespace {

// Owns one module handle and frees the library with itself.
struct ModuleHolder {
    platform::Library library;
};

typedef std::map<WString, std::unique_ptr<ModuleHolder>, WNameLess> ModuleMap;

// A plug-in's exceptions stop at the boundary: a throwing start counts as a
// failed start, a throwing shutdown as a finished one.
int32_t CallStartup(const ModuleHolder& module, IAppCore* owner, CForeignCalls* calls, bool& found) {
    auto startup = reinterpret_cast<PluginStartupFn>(module.library.Symbol("Dll_Startup"));
    found = startup != nullptr;
    if (!startup) return -1;
    CForeignCalls::Scope out(calls);
    try {
        return startup(owner);
    } catch (...) {
        return -1;
    }
}

void CallShutdown(const ModuleHolder& module, CForeignCalls* calls) {
    auto shutdown = reinterpret_cast<PluginShutdownFn>(module.library.Symbol("Dll_Shutdown"));
    if (!shutdown) return;
    CForeignCalls::Scope out(calls);
    try {
        shutdown();
    } catch (...) {
    }
}

// One path in transition: being loaded and started (from before its library
// is opened until its Dll_Startup, and on failure its Dll_Shutdown, has
// returned), or being shut down and freed. Other threads that want the path
// wait for the end instead of starting it a second time or while its
// previous life is still shutting down.
struct Transition {
    Transition(platform::ThreadId thread, bool isStart)
        : thread(thread), start(isStart), done(platform::CreateManualResetEvent(false)) {}
    ~Transition() { platform::CloseEvent(done); }
    Transition(const Transition&) = delete;
    Transition& operator=(const Transition&) = delete;

    const platform::ThreadId thread;   // the one running the plug-in's code
    const bool start;
    const platform::EventHandle done;  // set when the transition has ended
    int32_t result = -1;               // a start's LoadPlugin result
};

}  // namespace

// The lock guards the maps only; it is never held while a library is
// opened or freed or an entry point runs.
struct CPluginMagr::State {
    ModuleMap modules;
    std::map<WString, std::shared_ptr<Transition>, WNameLess> busy;
    // Which transition each waiting thread waits for, to find cycles.
    std::map<platform::ThreadId, const Transition*> waiting;
    IAppCore* owner;
    Hooks hooks{nullptr, nullptr, nullptr, nullptr, nullptr};
    CForeignCalls* calls = nullptr;
    CLock lock{LockRank::kPluginMagr, "plug-in manager"};

    explicit State(IAppCore* o) : owner(o) {}

    // Would a wait of this thread for the transition close a cycle of
    // threads that each wait for the next one's plug-in? The chain is
    // followed through the threads running them: each waits for at most one.
    bool ClosesCycle(const Transition* t, platform::ThreadId self) const {
        for (size_t hops = 0; t && hops <= waiting.size(); ++hops) {
            if (t->thread == self) return true;
            auto next = waiting.find(t->thread);
            t = next == waiting.end() ? nullptr : next->second;
        }
        return false;
    }

    // With the lock held: waits until the transition has ended, the lock
    // released meanwhile. False when this thread may not wait for it: its
    // own, one that closes a cycle, or one the policy forbids here.
    bool AwaitEnd(const std::shared_ptr<Transition>& t, platform::ThreadId self) {
        if (t->thread == self) return false;
        if (hooks.mayWait && !hooks.mayWait(hooks.context)) return false;
        if (ClosesCycle(t.get(), self)) return false;
        waiting[self] = t.get();
        lock.Unlock();
        uint32_t wait;
        while ((wait = platform::WaitEvent(t->done, 1000)) == platform::kWaitTimeout) {
        }
        lock.Lock();
        waiting.erase(self);
        return wait == platform::kWaitSignalled;
    }

    // Ends a transition: it leaves the busy map and its waiters wake.
    void End(const WString& key, Transition& t, int32_t result) {
        busy.erase(key);
        t.result = result;
        platform::SetEvent(t.done);
    }

    // Takes a loaded plug-in out of the map into the caller's hands and
    // marks its path as shutting down.
    std::unique_ptr<ModuleHolder> TakeForShutdown(ModuleMap::iterator it, WString& key,
                                                  std::shared_ptr<Transition>& stop) {
        stop = std::make_shared<Transition>(platform::CurrentThreadId(), false);
        busy.emplace(it->first, stop);  // may throw: nothing taken yet
        std::unique_ptr<ModuleHolder> module = std::move(it->second);
        auto node = modules.extract(it);
        key = std::move(node.key());
        return module;
    }

    // Takes out what the plug-in left in the core, then frees its library,
    // or hands it on to be freed once no call from it is in progress.
    void Free(ModuleHolder& module) {
        uintptr_t begin = 0, end = 0;
        if (module.library && hooks.beforeFree &&
            platform::LibraryImageRange(module.library.Get(), &begin, &end))
            hooks.beforeFree(hooks.context, begin, end);
        if (calls)
            calls->FreeWhenSafe(std::move(module.library));
        else
            module.library.Reset();
    }

    // Shuts a taken plug-in down and frees it, then ends its transition.
    void ShutDown(std::unique_ptr<ModuleHolder> module, const WString& key, Transition& stop) {
        struct Ender {
            State& s;
            const WString& key;
            Transition& stop;
            ~Ender() {
                CAutoLock held(s.lock);
                s.End(key, stop, 0);
            }
        } ender{*this, key, stop};
        CallShutdown(*module, calls);
        Free(*module);
        if (hooks.stopped) hooks.stopped(hooks.context);
    }
};

CPluginMagr::CPluginMagr(IAppCore* owner) : m_pState(new State(owner)) {}

CPluginMagr::~CPluginMagr() {
    UnloadAllPlugins();
    delete m_pState;
    m_pState = nullptr;
}

void CPluginMagr::SetHooks(const Hooks& hooks, CForeignCalls* calls) {
    CAutoLock lock(m_pState->lock);
    m_pState->hooks = hooks;
    m_pState->calls = calls;
}

int32_t CPluginMagr::LoadPlugin(const WChar* path) {
    if (!path || path[0] == 0) return -1;
    State& s = *m_pState;
    const platform::ThreadId self = platform::CurrentThreadId();
    // Every allocation comes before the library is opened: out of memory,
    // the exception reaches the caller with nothing loaded.
    WString key(path);
    ModuleMap node;  // made before the start, so recording it cannot fail
    ModuleHolder& module = *node.emplace(key, std::unique_ptr<ModuleHolder>(new ModuleHolder))
                                .first->second;
    std::shared_ptr<Transition> start;
    {
        CAutoLock lock(s.lock);
        for (;;) {
            if (s.modules.count(key)) return 0;
            auto busy = s.busy.find(key);
            if (busy == s.busy.end()) break;
            std::shared_ptr<Transition> other = busy->second;
            if (!s.AwaitEnd(other, self)) return -1;
            // Another thread's start decides for us; after a shutdown the
            // path is free to start again.
            if (other->start) return other->result;
        }
        start = std::make_shared<Transition>(self, true);
        s.busy.emplace(key, start);
    }

    // Ends the start on every way out: a started plug-in enters the map, and
    // waiters wake. On failure the holder frees the library afterwards.
    struct Finish {
        State& s;
        const WString& key;
        Transition& start;
        ModuleMap& node;
        bool started = false;
        ~Finish() {
            CAutoLock lock(s.lock);
            if (started) s.modules.insert(node.extract(node.begin()));
            s.End(key, start, started ? 0 : -1);
        }
    } finish{s, key, *start, node};

    module.library = platform::Library(platform::OpenLibrary(path));
    if (!module.library) return -1;
    bool hasStartup = false;
    if (CallStartup(module, s.owner, s.calls, hasStartup) != 0) {
        if (hasStartup) CallShutdown(module, s.calls);
        s.Free(module);
        return -1;
    }
    if (s.hooks.started) s.hooks.started(s.hooks.context);
    finish.started = true;
    return 0;
}

int32_t CPluginMagr::UnloadPlugin(const WChar* path) {
    if (!path || path[0] == 0) return -1;
    State& s = *m_pState;
    WString key;
    std::shared_ptr<Transition> stop;
    std::unique_ptr<ModuleHolder> module;
    {
        CAutoLock lock(s.lock);
        auto it = s.modules.find(RefOf(path));
        if (it == s.modules.end()) return 0;
        module = s.TakeForShutdown(it, key, stop);
    }
    s.ShutDown(std::move(module), key, *stop);
    return 0;
}

void CPluginMagr::UnloadAllPlugins() {
    State& s = *m_pState;
    // The first entry is taken afresh each time: a Dll_Shutdown may unload
    // or load other plug-ins meanwhile.
    for (;;) {
        WString key;
        std::shared_ptr<Transition> stop;
        std::unique_ptr<ModuleHolder> module;
        {
            CAutoLock lock(s.lock);
            if (s.modules.empty()) return;
            module = s.TakeForShutdown(s.modules.begin(), key, stop);
        }
        s.ShutDown(std::move(module), key, *stop);
    }
}

}  // namespace IAPP_interface
