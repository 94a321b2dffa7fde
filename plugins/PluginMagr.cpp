// CPluginMagr: loads plug-in libraries, starts them, shuts them down and lets their images go.
#include "plugins/PluginMagr.h"

#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "core/Lock.h"
#include "core/WName.h"
#include "platform/CheckedFiles.h"
#include "platform/DynamicLibrary.h"
#include "platform/Event.h"
#include "platform/ModuleLifetime.h"
#include "platform/Thread.h"

namespace IAPP_interface {

namespace {

// The stages of a plug-in's life (starting, running, stopping, unmapping) and
// the rule of unmapping an image are written down in docs/architecture.md.
struct Plugin;

// An event that its waiters share: the last of them, or its maker, closes it.
struct SharedEvent {
    platform::EventHandle event = platform::CreateManualResetEvent(false);
    SharedEvent() = default;
    SharedEvent(const SharedEvent&) = delete;
    SharedEvent& operator=(const SharedEvent&) = delete;
    ~SharedEvent() { platform::CloseEvent(event); }
};

// One image in the process, however many paths it was loaded under: the
// system hands out the same handle for every spelling of one file. The
// image holds one reference of the system's until it is unmapped: when the
// last plug-in entry that holds it has been let go, and every wait for a
// point where it may go (CForeignCalls::MayUnmap) has passed. It stays here
// while what plug-ins left in it is swept: a new life of the same file on
// another thread waits for that sweep to end, so that the sweep never meets
// what it registers; one that comes while it waits takes it back.
struct Image {
    platform::Library library;
    uintptr_t begin = 0, end = 0;  // its address range, read at its load
    int entries = 0;               // plug-in entries holding it
    int waits = 0;                 // its waits in State::waits
    std::shared_ptr<Plugin> leaving;     // the entry sweeping it, while it does
    std::shared_ptr<SharedEvent> swept;  // made by the first who waits
    std::shared_ptr<Plugin> unmapping;   // the entry in its unmapping stage
};
typedef std::map<platform::LibraryHandle, Image> ImageMap;
// The images by address: the begin of each known range to its image.
// Images never overlap, so the one that may hold an address is found by a
// search.
typedef std::map<uintptr_t, const Image*> RangeMap;

// One plug-in, from the moment LoadPlugin takes its path until its image is
// unmapped or taken back by another life of the file. While it starts or
// stops, other threads that want the path wait for the end instead of
// starting it a second time, or while its previous life is still shutting
// down; while its image waits to be unmapped, a new life takes it back.
struct Plugin {
    enum class Stage { kStarting, kRunning, kStopping, kUnmapping };

    Plugin(const WChar* p, platform::ThreadId t) : path(p), thread(t) {}
    ~Plugin() {
        platform::CloseEvent(started);
        platform::CloseEvent(stopped);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const WString path;
    Stage stage = Stage::kStarting;
    platform::LibraryHandle image = nullptr;  // its key in the image map
    platform::ThreadId thread;                // the one running its code
    // Made by the first thread that waits for the start, or the shutdown,
    // to end, and set once it has: one of each, so that a wait for the
    // shutdown never finds the start's end; none while nobody waits.
    platform::EventHandle started = nullptr, stopped = nullptr;
    int32_t result = -1;                      // a start's LoadPlugin result
    bool holdsModule = false;                 // holds the core's own module
    bool running = false;                     // counted in State::running
};
typedef std::map<WString, std::shared_ptr<Plugin>, WNameLess> PluginMap;

// A plug-in's exceptions stop at the boundary: a throwing start counts as a
// failed start, a throwing shutdown as a finished one.
int32_t CallStartup(platform::LibraryHandle image, IAppCore* owner, CForeignCalls& calls, bool& found) {
    auto startup = reinterpret_cast<PluginStartupFn>(platform::FindSymbol(image, "Dll_Startup"));
    found = startup != nullptr;
    if (!startup) return -1;
    CForeignCalls::Frame out(&calls, 0, true);
    try {
        return startup(owner);
    } catch (...) {
        return -1;
    }
}

void CallShutdown(platform::LibraryHandle image, CForeignCalls& calls) {
    auto shutdown = reinterpret_cast<PluginShutdownFn>(platform::FindSymbol(image, "Dll_Shutdown"));
    if (!shutdown) return;
    CForeignCalls::Frame out(&calls, 0, true);
    try {
        shutdown();
    } catch (...) {
    }
}

// A wait of an image for a point where it may be unmapped, on the thread
// that let it go.
struct Waiting {
    platform::LibraryHandle image;
    platform::ThreadId thread;
    CForeignCalls::Wait wait;
    uintptr_t begin, end;
};

}  // namespace

// The lock guards the maps only; it is never held while a library is opened
// or freed or foreign code runs.
struct CPluginMagr::State {
    PluginMap plugins;
    ImageMap images;
    RangeMap ranges;
    // Which plug-in each waiting thread waits for, to find cycles.
    std::map<platform::ThreadId, const Plugin*> waiting;
    // The waits, first let go first: each image is unmapped whole (its last
    // sweep and its unmapping) in its turn. Room for one per entry holding
    // an image is made before the entry takes it, so that letting go
    // allocates nothing.
    std::vector<Waiting> waits;
    int holding = 0;  // plug-in entries holding an image
    platform::ThreadSlot unmappingHere;  // 1 while the thread is in UnmapWaiting
    IAppCore* const owner;
    CForeignCalls& calls;
    Host& host;
    int holdsToDrop = 0;
    bool goingAway = false;
    CLock lock{LockRank::kPluginMagr, "plug-in manager"};
    // The plug-in files that passed the look before their load: unloaded
    // and loaded again unchanged, one is not read once more.
    platform::CheckedFiles checked;

    State(IAppCore* o, CForeignCalls& c, Host& h) : owner(o), calls(c), host(h) {}

    // One exit record for every plug-in running, armed anew at each start
    // so that it comes after every exit handler registered until then: at
    // exit it runs ahead of the static destructors of every library loaded
    // before the last start, as one record per plug-in would, and the
    // process's list of exit handlers holds one entry of the core's however
    // many plug-ins run (each disarming walks that list).
    platform::ExitRecord atExit;
    int running = 0;

    static void RunAtExit(void* self) { static_cast<State*>(self)->host.AtExit(); }

    // With the lock held: a plug-in has started.
    void Started(Plugin& p) {
        p.running = true;
        ++running;
        if (atExit.armed.load()) platform::DisarmExitRecord(atExit);
        atExit.fn = &State::RunAtExit;
        atExit.arg = this;
        platform::ArmExitRecord(atExit);
    }

    // With the lock held: a started plug-in is let go.
    void Stopped(Plugin& p) {
        if (!p.running) return;
        p.running = false;
        if (--running == 0) platform::DisarmExitRecord(atExit);
    }

    // Would a wait of this thread for the plug-in close a cycle of threads
    // that each wait for the next one's plug-in? The chain is followed
    // through the threads running them: each waits for at most one.
    bool ClosesCycle(const Plugin* p, platform::ThreadId self) const {
        for (size_t hops = 0; p && hops <= waiting.size(); ++hops) {
            if (p->thread == self) return true;
            auto next = waiting.find(p->thread);
            p = next == waiting.end() ? nullptr : next->second;
        }
        return false;
    }

    // With the lock held once: waits until the plug-in's start or shutdown
    // has ended, the lock released meanwhile. False when this thread may
    // not wait for it: its own, one that closes a cycle, one the host's
    // policy forbids here, or once the process is going away.
    bool AwaitEnd(Plugin& p, platform::ThreadId self) {
        if (p.thread == self || goingAway) return false;
        if (!host.MayWait() || ClosesCycle(&p, self)) return false;
        platform::EventHandle& ends = p.stage == Plugin::Stage::kStarting ? p.started : p.stopped;
        if (!ends) ends = platform::CreateManualResetEvent(false);
        if (!ends) return false;
        const platform::EventHandle event = ends;
        waiting[self] = &p;
        uint32_t wait;
        {
            CAutoUnlock unlocked(lock);
            wait = platform::WaitEvent(event, platform::kWaitForever);
        }
        waiting.erase(self);
        return wait == platform::kWaitSignalled && !goingAway;
    }

    // With the lock held: a start or shutdown has ended, and its waiters wake.
    static void End(Plugin& p, int32_t result) {
        p.result = result;
        if (p.started) platform::SetEvent(p.started);
        if (p.stopped) platform::SetEvent(p.stopped);
    }

    // With the lock held: the plug-in's entry leaves the map, if it is
    // still its own.
    void Erase(const Plugin& p) {
        auto it = plugins.find(p.path);
        if (it != plugins.end() && it->second.get() == &p) plugins.erase(it);
    }

    // With the lock held: a start or shutdown has let the plug-in go; its
    // entry stays while its image waits to be unmapped.
    void Ended(const Plugin& p) {
        if (p.stage != Plugin::Stage::kUnmapping) Erase(p);
    }

    // A hold is never given back where it is let go: it may be the last
    // reference on the core's module, and this thread is on its way back
    // through the core's code. It waits for the host's next
    // Instance_DestroyIAppCore, whose way out gives it back (ModuleLifetime).
    void DropHold(Plugin& p) {
        if (!p.holdsModule) return;
        p.holdsModule = false;
        CAutoLock held(lock);
        ++holdsToDrop;
    }

    // With the lock held once: waits until another thread's sweep of the
    // image has ended, the lock released meanwhile. False where this thread
    // may not wait (as for AwaitEnd).
    bool AwaitSwept(Image& image, platform::ThreadId self) {
        const std::shared_ptr<Plugin> sweeper = image.leaving;
        if (goingAway || !host.MayWait() || ClosesCycle(sweeper.get(), self)) return false;
        if (!image.swept) image.swept = std::make_shared<SharedEvent>();
        const std::shared_ptr<SharedEvent> swept = image.swept;
        if (!swept->event) return false;
        waiting[self] = sweeper.get();
        uint32_t wait;
        {
            CAutoUnlock unlocked(lock);
            wait = platform::WaitEvent(swept->event, platform::kWaitForever);
        }
        waiting.erase(self);
        return wait == platform::kWaitSignalled && !goingAway;
    }

    // With the lock held: the sweep of an image, by its entry last, has
    // ended; its waiters wake. Unless a new life took it back, or a wait
    // still holds it, it leaves the map and its library is moved to out, to
    // be unmapped once the lock is given up. letGo: the entry has just let it
    // go here, and the image waits where CForeignCalls says it may not go
    // yet (surePoint: for a point the host has to be asked for).
    void EndSweep(ImageMap::iterator image, const std::shared_ptr<Plugin>& last, bool letGo,
                  platform::Library& out, bool& surePoint) {
        Image& i = image->second;
        i.leaving.reset();
        if (i.swept) platform::SetEvent(i.swept->event);
        i.swept.reset();
        if (i.entries > 0) return;
        const CForeignCalls::Wait wait = letGo ? calls.MayUnmap(i.begin, i.end) : CForeignCalls::Wait::kNothing;
        if (wait != CForeignCalls::Wait::kNothing) {
            // The room was made when the entry took the image.
            waits.push_back(Waiting{image->first, platform::CurrentThreadId(), wait, i.begin, i.end});
            ++i.waits;
            calls.SetWaiting(static_cast<int>(waits.size()));
            surePoint = wait == CForeignCalls::Wait::kSurePoint;
        }
        if (i.waits > 0) {
            if (last) last->stage = Plugin::Stage::kUnmapping;
            i.unmapping = last;
            return;
        }
        if (i.unmapping) Erase(*i.unmapping);
        out = std::move(i.library);
        if (i.begin < i.end) ranges.erase(i.begin);
        images.erase(image);
    }

    // The plug-in's entry lets its image go. The image's last entry takes
    // out what plug-ins left in the core, then the library is unmapped, or
    // waits in the image until no code of it can be running: on every way
    // out, also when a listener throws at the announcement of what was left
    // behind. A new life of the file on this thread (a listener of that
    // announcement) takes the image back: the sweep stops, and the library
    // stays with the image.
    void LetGo(const std::shared_ptr<Plugin>& plugin) {
        Plugin& p = *plugin;
        {
            CAutoLock held(lock);
            Stopped(p);
        }
        struct Release {
            State& s;
            platform::Library library;
            bool surePoint = false;
            ~Release() {
                library.Reset();
                if (!surePoint) return;
                try {
                    s.host.NeedSurePoint();
                } catch (...) {
                    // The library then waits for the host's next destroy.
                }
            }
        } release{*this, platform::Library()};
#if defined(APPCORE_TEST_FAULT_SWEEP_ANY_SPELLING)  // a deliberate fault, for the model's tests only
        if (images.count(p.image) && images[p.image].entries > 1) host.ImageLeaving(images[p.image].begin, images[p.image].end);
#endif
        platform::LibraryHandle handle = nullptr;
        uintptr_t begin = 0, end = 0;
        {
            CAutoLock held(lock);
            auto image = images.find(p.image);
            p.image = nullptr;
            if (image != images.end()) {
                --holding;
                if (--image->second.entries == 0) {
                    handle = image->first;
                    begin = image->second.begin;
                    end = image->second.end;
                    image->second.leaving = plugin;
                }
            }
        }
        // Ends the sweep on every way out.
        struct Swept {
            State& s;
            platform::LibraryHandle handle;
            const std::shared_ptr<Plugin>& plugin;
            Release& release;
            ~Swept() {
                if (!handle) return;
                CAutoLock held(s.lock);
                auto image = s.images.find(handle);
                if (image != s.images.end()) s.EndSweep(image, plugin, true, release.library, release.surePoint);
            }
        } swept{*this, handle, plugin, release};
        struct Hold {
            State& s;
            Plugin& p;
            ~Hold() { s.DropHold(p); }
        } hold{*this, p};
        if (handle && begin < end) Sweep(begin, end);
    }

    // One at a time, in the order they were let go: the first wait that
    // pred (called with the lock held) lets end. The image's last wait sweeps
    // it once more (what was put into the core meanwhile that points into it:
    // a plug-in that let itself go and then registered or subscribed again)
    // and unmaps it, with no lock held: static destructors run then, and
    // nothing is allocated on the way out of a call. Each one whole before
    // the next: an end of a wait that comes up inside one (a listener of the
    // sweep's announcements returns, or lets another plug-in go) is left to
    // this loop, which takes it in its turn, so that the order is the order
    // of letting go, listeners or none (docs/architecture.md).
    template <class Pred>
    void UnmapWaiting(Pred pred) {
        if (unmappingHere.Get()) return;
        struct Here {
            platform::ThreadSlot& slot;
            explicit Here(platform::ThreadSlot& s) : slot(s) { slot.Set(1); }
            ~Here() { slot.Set(0); }
        } here(unmappingHere);
        for (;;) {
            platform::Library library;
            platform::LibraryHandle handle = nullptr;
            uintptr_t begin = 0, end = 0;
            {
                CAutoLock held(lock);
                auto it = waits.begin();
                while (it != waits.end() && !pred(*it)) ++it;
                if (it == waits.end()) return;
                handle = it->image;
                waits.erase(it);
                calls.SetWaiting(static_cast<int>(waits.size()));
                auto image = images.find(handle);
                if (image == images.end()) continue;
                Image& i = image->second;
                // Another wait, or a new life that took it back, holds it.
                if (--i.waits > 0 || i.entries > 0) continue;
                begin = i.begin;
                end = i.end;
                // Its entry sweeps it now, on this thread.
                if (i.unmapping) i.unmapping->thread = platform::CurrentThreadId();
                i.leaving = i.unmapping;
            }
            {
                // A new life that took it back meanwhile, and let it go
                // again, carries it on with its own entry.
                struct Swept {
                    State& s;
                    platform::LibraryHandle handle;
                    platform::Library& library;
                    ~Swept() {
                        CAutoLock held(s.lock);
                        auto image = s.images.find(handle);
                        if (image == s.images.end()) return;
                        bool surePoint = false;
                        const std::shared_ptr<Plugin> last = image->second.unmapping;
                        s.EndSweep(image, last, false, library, surePoint);
                    }
                } swept{*this, handle, library};
                if (begin < end) {
                    try {
                        Sweep(begin, end);
                    } catch (...) {
                        // On the way out of a call: nobody to hand it to.
                    }
                }
            }
            library.Reset();
        }
    }

    // The one entry point of a sweep: unless a plug-in entry holds the
    // image (another life of the file, which owns what points into it),
    // what was left in [begin, end) is taken out.
    void Sweep(uintptr_t begin, uintptr_t end) {
        if (HoldsImage(begin, end)) return;
        host.ImageLeaving(begin, end);
    }

    // Whether the image of a plug-in entry that holds it overlaps [begin,
    // end). The last image that begins before end is the only one that can
    // reach into the range without beginning inside it, and one that begins
    // inside it is found the same way.
    bool HoldsImage(uintptr_t begin, uintptr_t end) {
        if (begin >= end) return false;
        CAutoLock held(lock);
        auto it = ranges.lower_bound(end);
        if (it == ranges.begin()) return false;
        --it;
        return it->second->end > begin && it->second->entries > 0;
    }

    // Shuts a running plug-in, already marked as stopping, down and lets it
    // go; its entry leaves the map once that has ended.
    void ShutDown(const std::shared_ptr<Plugin>& p) {
        struct Ender {
            State& s;
            Plugin& p;
            ~Ender() {
                CAutoLock held(s.lock);
                s.Ended(p);
                End(p, 0);
            }
        } ender{*this, *p};
        CallShutdown(p->image, calls);
        LetGo(p);
    }

    // With the lock held: the first running entry in key order, marked as
    // stopping on this thread; null when none is left.
    std::shared_ptr<Plugin> TakeForShutdown(PluginMap::iterator it, PluginMap::iterator last) {
        for (; it != last; ++it) {
            if (it->second->stage != Plugin::Stage::kRunning) continue;
            it->second->stage = Plugin::Stage::kStopping;
            it->second->thread = platform::CurrentThreadId();
            return it->second;
        }
        return nullptr;
    }
};

CPluginMagr::CPluginMagr(IAppCore* owner, CForeignCalls& calls, Host& host)
    : m_pState(new State(owner, calls, host)) {
    calls.SetWatcher(this);
}

// The libraries still waiting are unmapped with the manager, first let go
// first, unswept: nothing calls into their images any more.
CPluginMagr::~CPluginMagr() {
    UnloadAllPlugins();
    State& s = *m_pState;
    s.calls.SetWatcher(nullptr);
    s.calls.SetWaiting(0);
    for (const Waiting& wait : s.waits) {
        auto image = s.images.find(wait.image);
        if (image != s.images.end() && --image->second.waits == 0 && image->second.entries == 0)
            image->second.library.Reset();
    }
    s.waits.clear();
    delete m_pState;
    m_pState = nullptr;
}

int32_t CPluginMagr::LoadPlugin(const WChar* path) {
    if (!path || path[0] == 0) return -1;
    State& s = *m_pState;
    CForeignCalls::Frame in(&s.calls, APPCORE_CALLER(), false);
    const platform::ThreadId self = platform::CurrentThreadId();
    // Every allocation comes before the library is opened: out of memory,
    // the exception reaches the caller with nothing loaded.
    auto plugin = std::make_shared<Plugin>(path, self);
    ImageMap spare;  // the image's nodes, should the library be new
    spare.emplace(nullptr, Image());
    RangeMap spareRange;
    spareRange.emplace(0, nullptr);
    {
        CAutoLock lock(s.lock);
        for (;;) {
            auto it = s.plugins.find(plugin->path);
            if (it == s.plugins.end()) break;
            const std::shared_ptr<Plugin> other = it->second;
            if (other->stage == Plugin::Stage::kRunning) return 0;
            // Its image waits to be unmapped: this life takes the path over,
            // and the image back if the file is still the same.
            if (other->stage == Plugin::Stage::kUnmapping) {
                s.plugins.erase(it);
                break;
            }
            const bool starting = other->stage == Plugin::Stage::kStarting;
            if (!s.AwaitEnd(*other, self)) return -1;
            // Another thread's start decides for us; after a shutdown the
            // path is free to start again.
            if (starting) return other->result;
        }
        s.plugins.emplace(plugin->path, plugin);
    }

    // Ends the start on every way out: waiters wake, and a failed start
    // leaves the map as it was.
    struct Finish {
        State& s;
        Plugin& p;
        bool started = false;
        ~Finish() {
            CAutoLock lock(s.lock);
            if (started) {
                p.stage = Plugin::Stage::kRunning;
            } else {
                s.Ended(p);
            }
            State::End(p, started ? 0 : -1);
        }
    } finish{s, *plugin};

    platform::Library library(platform::OpenLibrary(path, nullptr, &s.checked));
    if (!library) return -1;
    for (;;) {
        CAutoLock lock(s.lock);
        const platform::LibraryHandle handle = library.Get();
        auto image = s.images.find(handle);
        // Its image is leaving: on this thread, from inside its sweep, the
        // new life takes it back; another thread's sweep is waited for,
        // where the wait can end, and the image then found afresh.
        if (image != s.images.end() && image->second.entries == 0 && image->second.leaving &&
            image->second.leaving->thread != self) {
            if (!s.AwaitSwept(image->second, self)) return -1;
            continue;
        }
        // Room for the wait this entry may leave when it lets the image go.
        const size_t room = s.waits.size() + static_cast<size_t>(s.holding) + 1;
        if (s.waits.capacity() < room) s.waits.reserve(room < 16 ? 16 : 2 * room);
        if (image == s.images.end()) {
            auto node = spare.extract(spare.begin());
            node.key() = handle;
            node.mapped().library = std::move(library);
            platform::LibraryImageRange(handle, &node.mapped().begin, &node.mapped().end);
            if (node.mapped().begin < node.mapped().end) {
                auto range = spareRange.extract(spareRange.begin());
                range.key() = node.mapped().begin;
                s.ranges.insert(std::move(range));
            }
            image = s.images.insert(std::move(node)).position;
            auto range = s.ranges.find(image->second.begin);
            if (range != s.ranges.end()) range->second = &image->second;
        }
        // Taken back while it waits to be unmapped: its waits stay, for the
        // stacks they wait on, and the entry that carried it leaves.
        if (image->second.unmapping && image->second.entries == 0) {
            s.Erase(*image->second.unmapping);
            image->second.unmapping.reset();
        }
        ++image->second.entries;
        ++s.holding;
        plugin->image = handle;
        break;
    }
    // A second reference to an image already held goes back at once: the
    // image's own keeps it loaded.
    library.Reset();
    platform::HoldOwnModule();
    plugin->holdsModule = true;

    bool hasStartup = false;
    if (CallStartup(plugin->image, s.owner, s.calls, hasStartup) != 0) {
        if (hasStartup) CallShutdown(plugin->image, s.calls);
        s.LetGo(plugin);
        return -1;
    }
    {
        CAutoLock lock(s.lock);
        s.Started(*plugin);
    }
    finish.started = true;
    return 0;
}

int32_t CPluginMagr::UnloadPlugin(const WChar* path) {
    if (!path || path[0] == 0) return -1;
    State& s = *m_pState;
    CForeignCalls::Frame in(&s.calls, APPCORE_CALLER(), false);
    std::shared_ptr<Plugin> plugin;
    {
        CAutoLock lock(s.lock);
        auto it = s.plugins.find(RefOf(path));
        if (it == s.plugins.end()) return 0;
        plugin = s.TakeForShutdown(it, std::next(it));
        if (!plugin) return 0;
    }
    s.ShutDown(plugin);
    return 0;
}

void CPluginMagr::UnloadAllPlugins() {
    State& s = *m_pState;
    // A listener's exception at what one plug-in left behind stops nobody
    // else's shutdown; the first reaches the caller at the end.
    std::exception_ptr first;
    // The first entry is taken afresh each time: a Dll_Shutdown may unload
    // or load other plug-ins meanwhile.
    for (;;) {
        std::shared_ptr<Plugin> plugin;
        {
            CAutoLock lock(s.lock);
            plugin = s.TakeForShutdown(s.plugins.begin(), s.plugins.end());
            if (!plugin) break;
        }
        try {
            s.ShutDown(plugin);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void CPluginMagr::AbandonThisThread() {
    State& s = *m_pState;
    const platform::ThreadId self = platform::CurrentThreadId();
    CAutoLock lock(s.lock);
    s.goingAway = true;
    for (auto& entry : s.plugins) {
        Plugin& p = *entry.second;
        const bool ending = p.stage == Plugin::Stage::kStarting || p.stage == Plugin::Stage::kStopping;
        if (ending && p.thread == self) State::End(p, -1);
    }
    // Nor for a sweep it will never finish.
    for (auto& entry : s.images) {
        Image& image = entry.second;
        if (image.leaving && image.leaving->thread == self && image.swept) platform::SetEvent(image.swept->event);
    }
}

bool CPluginMagr::HoldsImageWithin(uintptr_t begin, uintptr_t end) { return m_pState->HoldsImage(begin, end); }

void CPluginMagr::CallsOutEnded() {
    const platform::ThreadId self = platform::CurrentThreadId();
    m_pState->UnmapWaiting([&](const Waiting& w) { return w.wait == CForeignCalls::Wait::kCallsOut && w.thread == self; });
}

void CPluginMagr::AtSurePoint(bool all) {
    State& s = *m_pState;
    if (s.calls.InsideOnThisThread()) return;
    const platform::ThreadId self = platform::CurrentThreadId();
    s.UnmapWaiting([&](const Waiting& w) {
        if (w.wait == CForeignCalls::Wait::kSurePoint ? !all && w.thread != self : w.thread != self) return false;
        // Still the caller below: this very call came from the image.
        return s.calls.MayUnmap(w.begin, w.end) == CForeignCalls::Wait::kNothing;
    });
}

int CPluginMagr::TakeHoldsToDrop() {
    CAutoLock lock(m_pState->lock);
    const int n = m_pState->holdsToDrop;
    m_pState->holdsToDrop = 0;
    return n;
}

}  // namespace IAPP_interface
