// The plug-in test kit. It holds the core through the shared loader and
// talks to it through the public interfaces; the journal is shared with
// plug-ins' threads, hence the lock.
#include "AppCoreTestKit.h"

#include "ProcessStats.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "host/CoreModule.h"
#include "host/Plugin.h"
#include "platform/DynamicLibrary.h"
#include "host/MessageLoop.h"
#include "platform/Text.h"

namespace appcore {
namespace testkit {

using namespace IAPP_interface;

namespace {

// DoRecordOn accepts levels from 0 to kLevels - 1. Its refusal text spells out the range 0..5, so
// the two change together.
const int kLevels = 6;
// What Describe shows at most: the latest deliveries.
const size_t kShown = 60;

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// A name takes the place of the parameters, because EventName derives it from param2. Parameters
// that are both zero are left out: event 7 with 1 and 2 reads "7 (1, 2)", with 0 and 0 just "7".
std::string Show(const Heard& h) {
    std::string text = std::to_string(h.id);
    if (!h.name.empty()) {
        text += " " + Quote(h.name);
        if (h.id == IAPP_EVENT_UNREGISTERED && h.param1 == IAPP_WITHDRAWN_LEFT_BEHIND) text += " left behind";
    } else if (h.param1 || h.param2)
        text += " (" + std::to_string(h.param1) + ", " + std::to_string(h.param2) + ")";
    if (h.posted) text += " posted";
    if (h.otherThread) text += " on another thread";
    return text;
}

}  // namespace

struct TestKit::Impl {
    // OnEvent isn't told the level it is called for, so each recorder carries its own and stamps
    // it on what it hears. The core is given its raw address, so a recorder must be unsubscribed,
    // or the core closed, before it is freed.
    class Recorder : public IEventListener {
    public:
        Recorder(Impl* impl, int level) : m_pImpl(impl), m_Level(level) {}
        void OnEvent(uint32_t id, uintptr_t p1, uintptr_t p2) override { m_pImpl->Add(m_Level, id, p1, p2); }
        int Level() const { return m_Level; }

    private:
        Impl* m_pImpl;
        int m_Level;
    };

    // Runs on whichever thread delivers the event. Whether a delivery was posted is inferred, not
    // told: anything heard on the owner thread while a pump runs counts as coming from the message
    // loop.
    void Add(int level, uint32_t id, uintptr_t p1, uintptr_t p2) {
        const bool here = std::this_thread::get_id() == owner;
        Heard h{id, p1, p2, level, here && pumping.load(), !here, std::string()};
        // The name is valid only while the delivery lasts.
        h.name = host::EventName(id, p2);
        // The entry is complete by now, so the lock covers only the append and a delivering thread
        // holds up the others as briefly as possible.
        std::lock_guard<std::mutex> lock(mutex);
        journal.push_back(std::move(h));
    }

    // Deliveries to one level (the first recording level for -1).
    std::vector<Heard> OnLevel(int level) const {
        // One lock covers both the choice of level and the scan. The result is a copy, so callers
        // can format it unlocked. The mutex is not recursive: a caller that already holds it must
        // not come here.
        std::lock_guard<std::mutex> lock(mutex);
        // With levels {3, 0}, -1 means level 3, whatever its number: the first one given counts,
        // not the lowest.
        if (level < 0) level = levels.empty() ? 0 : levels.front();
        std::vector<Heard> out;
        for (const Heard& h : journal)
            if (h.level == level) out.push_back(h);
        return out;
    }

    // Returns an empty string for success and the reason otherwise, as the Do functions do; Check
    // turns that into a GoogleTest result.
    std::string Subscribe() {
        IEvent* events = module.Service<IEvent>(IAPP_NAME_EVENTMAGR);
        if (!events) return "the core publishes no event manager";
        for (const std::unique_ptr<Recorder>& r : recorders)
            if (events->Subscribe(r->Level(), r.get()) != 0)
                return "the core refused a recorder on level " + std::to_string(r->Level());
        return std::string();
    }

    // Sets pumping for the length of a pump.
    struct Pumping {
        // The destructor clears the flag, so a pump left by a return or by an exception from the
        // condition doesn't mark later deliveries as posted.
        explicit Pumping(std::atomic<bool>& flag) : m_Flag(flag) { m_Flag = true; }
        ~Pumping() { m_Flag = false; }
        std::atomic<bool>& m_Flag;
    };

    // Declared before the recorders, so member order alone would free them first and destroy the
    // module last. That is why ~TestKit closes the module explicitly.
    host::CoreModule module;
    std::vector<std::unique_ptr<Recorder>> recorders;
    // Never empty: it starts with level 0, and DoRecordOn refuses an empty list. It outlasts a
    // core, so the next LoadCore records on the same levels.
    std::vector<int> levels{0};
    // The plug-ins' paths the kit gave the core, which Shutdown unloads.
    std::set<std::string> paths;
    // Taken when the kit is constructed. Deliveries on any other thread are marked otherThread and
    // never posted.
    const std::thread::id owner = std::this_thread::get_id();
    std::atomic<bool> pumping{false};
    // Guards journal and levels. It is mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::vector<Heard> journal;
};

TestKit::TestKit() : m_pImpl(new Impl) {}

TestKit::~TestKit() {
    // The recorders hear the teardown, so they go after the core.
    m_pImpl->module.Close();
}

std::string TestKit::DoLoadCore(const std::string& path) {
    Impl& k = *m_pImpl;
    // A second LoadCore replaces the first core. Closing comes before the recorders are rebuilt,
    // so those the old core knows are still alive during its teardown.
    k.module.Close();
    const host::WString file = path.empty() ? host::CoreModule::BesideExecutable() : host::FromUtf8(path);
    std::string error;
    if (!k.module.Load(file, &error)) return error;
    // This passes k.levels itself, so the assignment inside DoRecordOn is a harmless
    // self-assignment. The call is made for its other effect: fresh recorders, subscribed to the
    // new core.
    return DoRecordOn(k.levels);
}

IAppCore* TestKit::Core() const { return m_pImpl->module.Core(); }
IEvent* TestKit::Events() const { return m_pImpl->module.Service<IEvent>(IAPP_NAME_EVENTMAGR); }
IPluginList* TestKit::Catalogue() const { return m_pImpl->module.Service<IPluginList>(IAPP_NAME_PLUGINLST); }
IPluginMagr* TestKit::Plugins() const { return m_pImpl->module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR); }

// The results of UnloadPlugin are ignored, since the set also holds paths that were only put in
// the catalogue and perhaps never loaded.
void TestKit::Shutdown() {
    Impl& k = *m_pImpl;
    // Instance_DestroyIAppCore drops every listener before it shuts the
    // plug-ins down. So the kit shuts down the plug-ins it knows first, in
    // the order the core would (ascending path), with the recorders still
    // listening: what their Dll_Shutdown does is recorded.
    if (IPluginMagr* magr = Plugins())
        for (const std::string& path : k.paths) magr->UnloadPlugin(platform::FromUtf8(path).c_str());
    k.module.Destroy();
}

void TestKit::UnloadCore() { m_pImpl->module.Unload(); }

std::string TestKit::BesideTest(const std::string& fileName) {
    // Empty without the test's folder: a bare name would be looked for elsewhere.
    const platform::WString folder = platform::ExecutableDirectory();
    // The name is appended as it is, with no separator added, so the folder text has to bring its
    // own.
    return folder.empty() ? std::string() : platform::ToUtf8(folder) + fileName;
}

std::string TestKit::PluginFile(const std::string& baseName) {
    return BesideTest(host::ToUtf8(host::PluginFileName(host::FromUtf8(baseName))));
}

std::string TestKit::DoAddPlugin(const std::string& interfaceName, const std::string& path) {
    IPluginList* list = Catalogue();
    if (!list) return "no core loaded, or it publishes no catalogue";
    PluginInfo info;
    std::string error;
    if (!host::MakePluginInfo(interfaceName, path, &info, &error)) return error;
    // Only an accepted record makes the path one that Shutdown unloads; a duplicate name or a
    // refusal leaves the set as it was.
    switch (list->AddPlugin(info)) {
    case 0:
        m_pImpl->paths.insert(path);
        return std::string();
    case 1:
        return "the catalogue has " + Quote(interfaceName) + " already";
    }
    return "the catalogue refused " + Quote(interfaceName) + " = " + Quote(path);
}

std::string TestKit::DoPlugin(bool load, const std::string& path) {
    IPluginMagr* magr = Plugins();
    if (!magr) return "no core loaded, or it publishes no plug-in manager";
    const platform::WString file = platform::FromUtf8(path);
    const int32_t rc = load ? magr->LoadPlugin(file.c_str()) : magr->UnloadPlugin(file.c_str());
    // An unload doesn't take the path out again, so Shutdown still asks the manager to unload it.
    if (rc == 0 && load) m_pImpl->paths.insert(path);
    if (rc == 0) return std::string();
    return std::string(load ? "LoadPlugin(" : "UnloadPlugin(") + Quote(path) + ") gave " + std::to_string(rc) +
           "; heard: " + Describe();
}

std::string TestKit::DoReload(const std::string& path, const std::vector<std::string>& names, int rounds) {
    IPluginMagr* magr = Plugins();
    if (!magr) return "no core loaded, or it publishes no plug-in manager";
    // Past the first rounds, what a reload costs once (the loader's caches,
    // the allocator's arenas) is paid; what grows after that, grows each time.
    const int kWarmUp = 10;
    // What the loader and a sanitizer's runtime keep of each image that came
    // and went is no leak of the plug-in's: a little is allowed a round.
    const uint64_t kMemorySlack = 1024 * 1024, kSlackPerRound = 32 * 1024;
    // The baseline is taken at the end of round 10, so at least one round must follow it. This
    // check also ensures that before is filled in by the time it is compared.
    if (rounds <= kWarmUp) return "give more than " + std::to_string(kWarmUp) + " rounds, to tell growth from warming up";
    const platform::WString file = platform::FromUtf8(path);
    if (magr->LoadPlugin(file.c_str()) != 0) return "LoadPlugin(" + Quote(path) + ") failed before the first reload";
    m_pImpl->paths.insert(path);
    ProcessStats before;
    for (int round = 1; round <= rounds; ++round) {
        magr->UnloadPlugin(file.c_str());
        if (magr->LoadPlugin(file.c_str()) != 0) {
            // The plug-in is not loaded now, so Shutdown has nothing to unload here.
            m_pImpl->paths.erase(path);
            return "reload " + std::to_string(round) + ": LoadPlugin(" + Quote(path) + ") failed; heard: " + Describe();
        }
        for (const std::string& name : names)
            if (!Query(name)) return "reload " + std::to_string(round) + ": nobody serves " + Quote(name);
        // Sampled after the load and the queries, as the final figures are, so both describe the
        // same state: the plug-in loaded and its names asked for.
        if (round == kWarmUp) before = CurrentProcessStats();
    }
    const ProcessStats after = CurrentProcessStats();
    std::string problem;
    if (after.handles > before.handles)
        problem = "open handles grew from " + std::to_string(before.handles) + " to " + std::to_string(after.handles);
    // With the default 100 rounds the allowance is 1024 KiB + 90 * 32 KiB = 3904 KiB. It is added
    // to the baseline rather than compared with a difference, because the figures are unsigned and
    // a process that shrank would wrap round.
    if (after.memoryBytes > before.memoryBytes + kMemorySlack + kSlackPerRound * uint64_t(rounds - kWarmUp))
        problem += (problem.empty() ? "" : "; ") + std::string("memory grew by ") +
                   std::to_string((after.memoryBytes - before.memoryBytes) / 1024) + " KiB";
    if (problem.empty()) return problem;
    return "over reloads " + std::to_string(kWarmUp) + " to " + std::to_string(rounds) + " of " + Quote(path) + ", " + problem;
}

void* TestKit::Query(const std::string& interfaceName) const {
    IAppCore* core = Core();
    void* out = nullptr;
    return core && core->QueryInterface(platform::FromUtf8(interfaceName).c_str(), &out) == 0 ? out : nullptr;
}

std::string TestKit::DoRecordOn(const std::vector<int>& levels) {
    Impl& k = *m_pImpl;
    if (levels.empty()) return "no level to record on";
    // The whole list is checked before anything is touched, so a refused call leaves the current
    // recorders subscribed. A level given twice would get two recorders and enter each delivery in
    // the journal twice.
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] < 0 || levels[i] >= kLevels)
            return "level " + std::to_string(levels[i]) + " is not one of 0..5";
        if (std::count(levels.begin(), levels.end(), levels[i]) > 1)
            return "level " + std::to_string(levels[i]) + " given twice";
    }
    IEvent* events = Events();
    // The core must let go of the old recorders before clear() frees them below.
    if (events)
        for (const std::unique_ptr<Impl::Recorder>& r : k.recorders) events->Unsubscribe(r.get());
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        k.levels = levels;
    }
    k.recorders.clear();
    for (int level : levels) k.recorders.emplace_back(new Impl::Recorder(&k, level));
    // Without a core the new recorders just wait; DoLoadCore comes through here again and
    // subscribes.
    return k.module.Loaded() ? k.Subscribe() : std::string();
}

// The order matters only to FireEvent; a post ignores it.
std::string TestKit::DoSend(bool post, uint32_t id, uintptr_t param1, uintptr_t param2, int32_t order) {
    IAppCore* core = Core();
    if (!core) return "no core loaded";
    const int32_t rc = post ? core->PostEvent(id, param1, param2, nullptr) : core->FireEvent(id, param1, param2, order);
    // Accepted, but without the core's window nothing ever delivers it.
    const std::string& noWindow = m_pImpl->module.WhyNoWindow();
    if (rc == 0 && post && !noWindow.empty())
        return "PostEvent(" + std::to_string(id) + ") was accepted but cannot arrive: " + noWindow;
    if (rc == 0) return std::string();
    return std::string(post ? "PostEvent(" : "FireEvent(") + std::to_string(id) + ") gave " + std::to_string(rc);
}

void TestKit::Pump(uint32_t ms) {
    Impl::Pumping pumping(m_pImpl->pumping);
    host::PumpFor(ms);
}

std::string TestKit::DoPumpUntil(const std::function<bool()>& done, uint32_t timeoutMs, const std::string& what) {
    Impl::Pumping pumping(m_pImpl->pumping);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The condition is tested before the clock, so a timeout of 0 still checks once, and a
        // condition met by the last message isn't reported as late.
        if (done()) return std::string();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= timeoutMs) {
            const std::string& noWindow = m_pImpl->module.WhyNoWindow();
            return what + " did not come within " + std::to_string(timeoutMs) + " ms of the message loop" +
                   (noWindow.empty() ? std::string() : " (posted events cannot arrive: " + noWindow + ")") +
                   "; heard: " + Describe();
        }
        // Elapsed is below the timeout here, so the wait is at least 1 ms. It is 10 ms at most, so
        // done() is polled even when no message comes: at 9996 of 10000 ms it waits 4.
        host::PumpOne(static_cast<uint32_t>(std::min<long long>(10, timeoutMs - elapsed)));
    }
}

// Looks at every level, so an event heard on two recorded levels counts twice in the message. When
// posted is set, wanted plays no part.
std::string TestKit::DoFired(uint32_t id, bool posted, bool wanted) const {
    size_t any = 0, fromLoop = 0;
    for (const Heard& h : Recorded()) {
        if (h.id != id) continue;
        ++any;
        if (h.posted) ++fromLoop;
    }
    const std::string event = "event " + std::to_string(id);
    if (posted) {
        if (fromLoop) return std::string();
        return event + " was not heard from the message loop" +
               (any ? " (heard " + std::to_string(any) + " time(s) otherwise)" : std::string()) + "; heard: " + Describe();
    }
    if (wanted == (any > 0)) return std::string();
    if (wanted) return event + " was not heard; heard: " + Describe();
    return event + " was heard " + std::to_string(any) + " time(s); heard: " + Describe();
}

std::string TestKit::DoInOrder(const std::vector<uint32_t>& ids) const {
    const std::vector<Heard> heard = m_pImpl->OnLevel(-1);
    // next is the number of ids matched so far, each at its earliest place after the one before.
    // For {1, 501, 502}, hearing 1, 7, 501, 502 matches all three, while 1, 502, 501 stops at 2
    // and reports that no 502 followed 501. An empty list holds at once.
    size_t next = 0;
    for (const Heard& h : heard)
        if (next < ids.size() && h.id == ids[next]) ++next;
    if (next == ids.size()) return std::string();
    std::string wanted;
    for (size_t i = 0; i < ids.size(); ++i) wanted += (i ? ", " : "") + std::to_string(ids[i]);
    return "expected " + wanted + " in this order; " +
           (next ? "after " + std::to_string(ids[next - 1]) + " (#" + std::to_string(next) + ") " : std::string()) +
           "no " + std::to_string(ids[next]) + " followed; heard: " + Describe();
}

std::string TestKit::DoNamed(uint32_t id, const std::string& name) const {
    // What the core withdrew for a plug-in that left it behind is no
    // withdrawal of the plug-in's.
    for (const Heard& h : Recorded())
        if (h.id == id && h.name == name && !(id == IAPP_EVENT_UNREGISTERED && h.param1 == IAPP_WITHDRAWN_LEFT_BEHIND))
            return std::string();
    return "no event " + std::to_string(id) + " for " + Quote(name) + "; heard: " + Describe();
}

size_t TestKit::CountOn(uint32_t id, int level) const {
    const std::vector<Heard> heard = m_pImpl->OnLevel(level);
    return static_cast<size_t>(std::count_if(heard.begin(), heard.end(), [id](const Heard& h) { return h.id == id; }));
}

std::vector<Heard> TestKit::Recorded() const {
    // Plug-in threads may be appending, so the journal is copied under the lock rather than handed
    // out by reference.
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->journal;
}

std::string TestKit::Describe() const {
    // Takes the lock through OnLevel, so it must not be called with the mutex held.
    const std::vector<Heard> heard = m_pImpl->OnLevel(-1);
    if (heard.empty()) return "nothing";
    std::string text;
    // With 75 deliveries first is 15: the text opens with "(15 earlier) " and lists the last 60.
    const size_t first = heard.size() > kShown ? heard.size() - kShown : 0;
    if (first) text = "(" + std::to_string(first) + " earlier) ";
    for (size_t i = first; i < heard.size(); ++i) text += (i > first ? ", " : "") + Show(heard[i]);
    return text;
}

// Empties only the journal; the recorders stay subscribed and the levels stay chosen.
void TestKit::Clear() {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->journal.clear();
}

}  // namespace testkit
}  // namespace appcore
