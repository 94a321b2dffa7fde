// The core's operations beside the bare operations that bound them and the
// event libraries it is compared with, measured in one run. Each figure runs
// in turn with its baselines, several times over, so that a pair is measured
// under the same load; after the run a summary prints every figure with its
// baseline, the median of the paired ratios and their spread, the growth of
// each operation over the sizes it runs at, each target and whether it holds.
//
// Built with Google Benchmark on Linux, and with the small harness of
// MiniBenchmark.h for Windows, where the same benchmarks run under Wine.
#if defined(APPCORE_MINIBENCH)
#include "MiniBenchmark.h"
#else
#include <benchmark/benchmark.h>
#endif

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#if !defined(_WIN32)
#include <shared_mutex>
#endif

#if defined(APPCORE_BENCH_ABSL)
#include "absl/container/flat_hash_map.h"
#endif
#if defined(APPCORE_BENCH_CONCURRENTQUEUE)
#include "concurrentqueue/concurrentqueue.h"
#endif

#if defined(APPCORE_BENCH_SIGC)
#include <sigc++/sigc++.h>
#endif
#if defined(APPCORE_BENCH_SIGNALS2)
#include <boost/signals2.hpp>
#endif

#include "IAppCore.h"
#include "host/CoreModule.h"
#include "host/Plugin.h"
#include "platform/DynamicLibrary.h"
#include "host/MessageLoop.h"
#include "platform/Text.h"

using namespace IAPP_interface;
using platform::WString;

namespace {

WString ModuleFile(const char* baseName) {
    return platform::ExecutableDirectory() + appcore::host::PluginFileName(platform::FromUtf8(baseName));
}

// The core module, loaded as a host loads it. Loading it again gives a fresh
// core; the old one is destroyed with whatever it held.
class Module {
public:
    bool Load() {
        Unload();
        std::string error;
        if (m_Module.Load(appcore::host::CoreModule::BesideExecutable(), &error)) return true;
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    // As a host does: the core is destroyed before its module goes.
    void Unload() { m_Module.Close(); }
    // Instance_DestroyIAppCore: every listener hears event 0 and is dropped,
    // every plug-in is shut down; the core stays usable.
    void Destroy() const { m_Module.Destroy(); }
    IAppCore* Core() const { return m_Module.Core(); }
    template <class I>
    I* Service(const WChar* name) const {
        return m_Module.Service<I>(name);
    }

private:
    appcore::host::CoreModule m_Module;
};

Module g_Module;

IAppCore* Core() { return g_Module.Core(); }
IEvent* Events() { return g_Module.Service<IEvent>(IAPP_NAME_EVENTMAGR); }

// Names as real interfaces have them, 28 to 40 code units: past any
// string's inline buffer.
WString Name(int i) {
    char buf[64];
    snprintf(buf, sizeof buf, "org.example.services.%07d%.*s", i, i % 13, "abcdefghijklm");
    return platform::FromUtf8(buf);
}

int g_Object;

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// What one reading of the clock costs, taken off each phase that a
// benchmark times itself, so that the phases of a few calls are not mostly
// the clock.
double ClockCost() {
    static const double cost = [] {
        std::vector<double> costs;
        for (int round = 0; round < 9; ++round) {
            const int n = 1000;
            const Clock::time_point from = Clock::now();
            for (int i = 0; i < n - 1; ++i) benchmark::DoNotOptimize(Clock::now());
            costs.push_back(Seconds(from, Clock::now()) / n);
        }
        std::sort(costs.begin(), costs.end());
        return costs[costs.size() / 2];
    }();
    return cost;
}

// A phase from one reading of the clock to the next, less one reading;
// never below nothing, when the machine's noise made the reading cheaper
// than its measured cost.
double Phase(Clock::time_point from, Clock::time_point to) { return std::max(0.0, Seconds(from, to) - ClockCost()); }

// Out of line, so that the core, the plain loops and the peers make the same
// indirect call.
class CountingListener : public IEventListener {
public:
    void OnEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2) override;
    uint64_t sum = 0;
};

__attribute__((noinline)) void CountingListener::OnEvent(uint32_t eventId, uintptr_t param1, uintptr_t) {
    sum += eventId + param1;
}

// For threads firing at once: a listener that writes nothing, since a
// signals2 slot runs on all of them together.
class QuietListener : public IEventListener {
public:
    void OnEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2) override;
};

__attribute__((noinline)) void QuietListener::OnEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2) {
    benchmark::DoNotOptimize(eventId + param1 + param2);
}

// The loops built in a module of their own, as the core's delivery is.
typedef void (*PlainLoopFn)(IEventListener* const*, size_t, uint32_t, uintptr_t, uintptr_t);
typedef void (*LockedLoopFn)(std::atomic<int>*, IEventListener* const*, size_t, uint32_t, uintptr_t, uintptr_t);

const platform::Library& BenchLoops() {
    static const platform::Library lib(platform::OpenLibrary(ModuleFile("bench_loops").c_str()));
    return lib;
}

// ---- FireEvent against plain loops of the same virtual calls, the floor and the peers

void BM_FireEvent(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    IEvent* events = Events();
    for (auto& l : listeners) events->Subscribe(0, &l);
    for (auto _ : state) Core()->FireEvent(100, 1, 0, 1);
    for (auto& l : listeners) events->Unsubscribe(&l);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlainLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    std::vector<IEventListener*> targets;
    for (auto& l : listeners) targets.push_back(&l);
    benchmark::DoNotOptimize(targets.data());
    for (auto _ : state) {
        for (IEventListener* l : targets) l->OnEvent(100, 1, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The same plain loop, compiled into a module of its own: the cost of
// calling listeners that live in another module.
void BM_PlainLoopInModule(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto loop = reinterpret_cast<PlainLoopFn>(BenchLoops().Symbol("Bench_PlainLoop"));
    if (!loop) {
        state.SkipWithError("no Bench_PlainLoop");
        return;
    }
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    std::vector<IEventListener*> targets;
    for (auto& l : listeners) targets.push_back(&l);
    for (auto _ : state) loop(targets.data(), targets.size(), 100, 1, 0);
    state.SetItemsProcessed(state.iterations() * n);
}

// The floor: the least a delivery can cost with the lock the core must
// take, the loop in a module of its own between a compare-and-swap and an
// exchange.
void BM_Floor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto loop = reinterpret_cast<LockedLoopFn>(BenchLoops().Symbol("Bench_LockedLoop"));
    if (!loop) {
        state.SkipWithError("no Bench_LockedLoop");
        return;
    }
    std::atomic<int> lock{0};
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    std::vector<IEventListener*> targets;
    for (auto& l : listeners) targets.push_back(&l);
    for (auto _ : state) loop(&lock, targets.data(), targets.size(), 100, 1, 0);
    state.SetItemsProcessed(state.iterations() * n);
}

#if defined(APPCORE_BENCH_SIGC)
// libsigc++ 3: no lock at all, for one thread.
void BM_Sigc(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    sigc::signal<void(uint32_t, uintptr_t, uintptr_t)> signal;
    for (auto& l : listeners) signal.connect(sigc::mem_fun(static_cast<IEventListener&>(l), &IEventListener::OnEvent));
    for (auto _ : state) signal.emit(100, 1, 0);
    state.SetItemsProcessed(state.iterations() * n);
}
#endif

#if defined(APPCORE_BENCH_SIGNALS2)
typedef boost::signals2::signal<void(uint32_t, uintptr_t, uintptr_t)> Signal2;

void Connect(Signal2& signal, IEventListener* l) {
    signal.connect([l](uint32_t eventId, uintptr_t p1, uintptr_t p2) { l->OnEvent(eventId, p1, p2); });
}

// boost::signals2: safe to emit from any thread, the fair peer of the core.
void BM_Signals2(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    Signal2 signal;
    for (auto& l : listeners) Connect(signal, &l);
    for (auto _ : state) signal(100, 1, 0);
    state.SetItemsProcessed(state.iterations() * n);
}
#endif

// ---- Threads firing at once, one listener: events per second in all

QuietListener g_Quiet;

// Thread 0 subscribes before the threads start together, and unsubscribes
// after they have all stopped.
void BM_FireEventContended(benchmark::State& state) {
    if (state.thread_index() == 0) Events()->Subscribe(0, &g_Quiet);
    for (auto _ : state) Core()->FireEvent(100, 1, 0, 1);
    if (state.thread_index() == 0) Events()->Unsubscribe(&g_Quiet);
    state.SetItemsProcessed(state.iterations());
}

#if defined(APPCORE_BENCH_SIGNALS2)
Signal2 g_Contended;

void BM_Signals2Contended(benchmark::State& state) {
    if (state.thread_index() == 0) Connect(g_Contended, &g_Quiet);
    for (auto _ : state) g_Contended(100, 1, 0);
    if (state.thread_index() == 0) g_Contended.disconnect_all_slots();
    state.SetItemsProcessed(state.iterations());
}
#endif

// ---- Prepared contents, kept while the same contents are asked for again

// What the current core holds beyond its own services: filling a million
// entries takes longer than measuring them, and each benchmark is called
// several times per run.
struct CoreContents {
    int interfaces = 0;
    int records = 0;
} g_Contents;

void FreshCore() {
    g_Module.Load();
    g_Contents = CoreContents();
}

void FillRegistry(int n) {
    if (g_Contents.interfaces == n && g_Contents.records == 0) return;
    FreshCore();
    for (int i = 0; i < n; ++i) Core()->RegisterInterface(Name(i).c_str(), &g_Object);
    g_Contents.interfaces = n;
}

PluginInfo Record(int i) {
    PluginInfo info;
    memset(&info, 0, sizeof info);
    const WString name = Name(i);
    std::copy(name.begin(), name.end(), info.name);
    info.path[0] = 'x';
    return info;
}

IPluginList* Catalogue() { return g_Module.Service<IPluginList>(IAPP_NAME_PLUGINLST); }

void FillCatalogue(int n) {
    if (g_Contents.records == n && g_Contents.interfaces == 0) return;
    FreshCore();
    IPluginList* list = Catalogue();
    for (int i = 0; i < n; ++i) list->AddPlugin(Record(i));
    g_Contents.records = n;
}

// The baselines' contents, one at a time: a million-entry map and a
// catalogue of 100,000 records do not fit beside each other in a 32-bit
// process.
std::shared_ptr<void> g_Baseline;
std::string g_BaselineKey;

template <class T, class Fill>
T& Baseline(const std::string& key, Fill fill) {
    if (g_BaselineKey != key) {
        g_Baseline.reset();
        g_BaselineKey.clear();
        std::shared_ptr<T> made = std::make_shared<T>();
        fill(*made);
        g_Baseline = made;
        g_BaselineKey = key;
    }
    return *static_cast<T*>(g_Baseline.get());
}

// The scale benchmarks start from a core and a heap without the fills.
void ReleaseFills() {
    if (g_Contents.interfaces || g_Contents.records) FreshCore();
    g_Baseline.reset();
    g_BaselineKey.clear();
}

typedef std::map<WString, void*> NameMap;


// The keys a look-up asks for in turn: sixteen spread over the entries, the
// same few every time (hot), or 65,536 drawn at random from all of them.
enum { kHotKeys = 16, kRandomKeys = 1 << 16 };

std::vector<WString> Keys(int n, bool random) {
    std::vector<WString> keys;
    if (!random) {
        for (int k = 0; k < kHotKeys; ++k) keys.push_back(Name(static_cast<int>((static_cast<long long>(k) * n) / kHotKeys)));
        return keys;
    }
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < kRandomKeys; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        keys.push_back(Name(static_cast<int>((seed >> 33) % static_cast<uint64_t>(n))));
    }
    return keys;
}

// ---- QueryInterface against hash maps' finds of the same key

// The peers: std::unordered_map on every platform, absl::flat_hash_map
// where Debian builds it (Linux).
typedef std::unordered_map<WString, void*> HashMap;
#if defined(APPCORE_BENCH_ABSL)
typedef absl::flat_hash_map<WString, void*> FlatMap;
#endif

template <class Map>
const char* MapTag();
template <>
const char* MapTag<HashMap>() { return "unordered_map"; }
#if defined(APPCORE_BENCH_ABSL)
template <>
const char* MapTag<FlatMap>() { return "flat_hash_map"; }
#endif

template <class Map>
Map& Filled(int n) {
    return Baseline<Map>(std::string(MapTag<Map>()) + " " + std::to_string(n), [n](Map& map) {
        for (int i = 0; i < n; ++i) map.emplace(Name(i), &g_Object);
    });
}

template <bool kRandom>
void BM_QueryInterface(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    FillRegistry(n);
    const std::vector<WString> keys = Keys(n, kRandom);
    const size_t mask = keys.size() - 1;
    size_t k = 0;
    for (auto _ : state) {
        void* out = nullptr;
        Core()->QueryInterface(keys[k++ & mask].c_str(), &out);
        benchmark::DoNotOptimize(out);
    }
}

template <class Map, bool kRandom>
void BM_HashFind(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Map& map = Filled<Map>(n);
    const std::vector<WString> keys = Keys(n, kRandom);
    const size_t mask = keys.size() - 1;
    size_t k = 0;
    for (auto _ : state) {
        auto it = map.find(keys[k++ & mask]);
        benchmark::DoNotOptimize(it->second);
    }
}

template <bool kRandom>
void BM_UnorderedFind(benchmark::State& state) {
    BM_HashFind<HashMap, kRandom>(state);
}
#if defined(APPCORE_BENCH_ABSL)
template <bool kRandom>
void BM_FlatFind(benchmark::State& state) {
    BM_HashFind<FlatMap, kRandom>(state);
}
#endif

// The least a guarded look-up adds to the map's find: an uncontended
// compare-and-swap to take a lock and an exchange to give it back.
void BM_LockFloor(benchmark::State& state) {
    std::atomic<int> lock{0};
    for (auto _ : state) {
        int expected = 0;
        while (!lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) expected = 0;
        lock.exchange(0, std::memory_order_release);
        benchmark::ClobberMemory();
    }
}

// ---- The catalogue's FindPlugin against a map find and a copy of the record

typedef std::map<WString, PluginInfo> RecordMap;

template <bool kRandom>
void BM_FindPlugin(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    FillCatalogue(n);
    IPluginList* list = Catalogue();
    const std::vector<WString> keys = Keys(n, kRandom);
    const size_t mask = keys.size() - 1;
    size_t k = 0;
    PluginInfo info;
    for (auto _ : state) {
        list->FindPlugin(keys[k++ & mask].c_str(), info);
        benchmark::DoNotOptimize(info.path[0]);
    }
}

template <bool kRandom>
void BM_MapFindRecord(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RecordMap& map = Baseline<RecordMap>("records " + std::to_string(n), [n](RecordMap& m) {
        for (int i = 0; i < n; ++i) m.emplace(Name(i), Record(i));
    });
    const std::vector<WString> keys = Keys(n, kRandom);
    const size_t mask = keys.size() - 1;
    size_t k = 0;
    PluginInfo info;
    for (auto _ : state) {
        auto it = map.find(keys[k++ & mask]);
        memcpy(&info, &it->second, sizeof info);
        benchmark::DoNotOptimize(info.path[0]);
    }
}

// ---- RegisterInterface plus UnregisterInterface

// 33 code units, as long as the entries' names: the maps' strings keep it
// on the heap, as the core keeps its copy.
const WChar kProbe[] = IAPP_TEXT("org.example.services.zzprobe.0001");

void BM_RegisterUnregister(benchmark::State& state) {
    FillRegistry(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        void* handle = Core()->RegisterInterface(kProbe, &g_Object);
        Core()->UnregisterInterface(handle);
    }
}

template <class Map>
void BM_InsertErase(benchmark::State& state) {
    Map& map = Filled<Map>(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto it = map.emplace(kProbe, &g_Object).first;
        map.erase(it);
    }
}

void BM_UnorderedInsertErase(benchmark::State& state) { BM_InsertErase<HashMap>(state); }
#if defined(APPCORE_BENCH_ABSL)
void BM_FlatInsertErase(benchmark::State& state) { BM_InsertErase<FlatMap>(state); }
#endif

// What a registration announces, beside it in the same group: a delivery
// to nobody. The argument is the group's, not a count of listeners.
void BM_FireNobody(benchmark::State& state) {
    FillRegistry(static_cast<int>(state.range(0)));
    for (auto _ : state) Core()->FireEvent(IAPP_EVENT_REGISTERED, 0, 0, 1);
}

// ---- Look-ups from several threads at once: each of T threads asks for 16
// hot names of 1000, in all per second

enum { kThreadEntries = 1000 };

std::vector<WString> ThreadKeys(int thread) {
    std::vector<WString> keys;
    for (int k = 0; k < kHotKeys; ++k) keys.push_back(Name((k * 61 + thread * 7) % kThreadEntries));
    return keys;
}

// Thread 0 fills the registry before the threads start together; the
// others touch nothing before their loops.
void BM_QueryThreads(benchmark::State& state) {
    if (state.thread_index() == 0) FillRegistry(kThreadEntries);
    const std::vector<WString> keys = ThreadKeys(state.thread_index());
    size_t k = 0;
    for (auto _ : state) {
        void* out = nullptr;
        Core()->QueryInterface(keys[k++ & (kHotKeys - 1)].c_str(), &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// The peer: a hash map under a reader-writer lock's shared mode, the
// platform's own on Windows.
#if defined(_WIN32)
struct SharedPeer {
    SRWLOCK lock = SRWLOCK_INIT;
    HashMap map;
    void* Find(const WString& key) {
        AcquireSRWLockShared(&lock);
        auto it = map.find(key);
        void* found = it == map.end() ? nullptr : it->second;
        ReleaseSRWLockShared(&lock);
        return found;
    }
};
#else
struct SharedPeer {
    std::shared_mutex lock;
#if defined(APPCORE_BENCH_ABSL)
    FlatMap map;
#else
    HashMap map;
#endif
    void* Find(const WString& key) {
        std::shared_lock<std::shared_mutex> hold(lock);
        auto it = map.find(key);
        return it == map.end() ? nullptr : it->second;
    }
};
#endif
SharedPeer* g_pSharedPeer;

void BM_SharedPeerThreads(benchmark::State& state) {
    if (state.thread_index() == 0 && !g_pSharedPeer) {
        g_pSharedPeer = new SharedPeer;
        for (int i = 0; i < kThreadEntries; ++i) g_pSharedPeer->map.emplace(Name(i), &g_Object);
    }
    const std::vector<WString> keys = ThreadKeys(state.thread_index());
    size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(g_pSharedPeer->Find(keys[k++ & (kHotKeys - 1)]));
    state.SetItemsProcessed(state.iterations());
}

// ---- Listeners at scale: subscribe, unsubscribe and the core's destroy

// Rounds of n listeners, so that each iteration makes at least a thousand
// calls; each phase is timed from one reading of the clock to the next.
int Rounds(int n) { return n >= 1000 ? 1 : 1000 / n; }

// n listeners subscribed to level 0 and unsubscribed again in the order of
// arrival. The time is the subscriptions'; counters give both per call.
void BM_Subscribe(benchmark::State& state) {
    ReleaseFills();
    const int n = static_cast<int>(state.range(0)), rounds = Rounds(n);
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    IEvent* events = Events();
    double subscribing = 0, unsubscribing = 0;
    for (auto _ : state) {
        double phase = 0;
        for (int r = 0; r < rounds; ++r) {
            const Clock::time_point t0 = Clock::now();
            for (auto& l : listeners) events->Subscribe(0, &l);
            const Clock::time_point t1 = Clock::now();
            for (auto& l : listeners) events->Unsubscribe(&l);
            const Clock::time_point t2 = Clock::now();
            phase += Phase(t0, t1);
            unsubscribing += Phase(t1, t2);
        }
        subscribing += phase;
        state.SetIterationTime(phase);
    }
    const double calls = static_cast<double>(state.iterations()) * rounds * n;
    state.counters["subscribe_ns"] = subscribing * 1e9 / calls;
    state.counters["unsubscribe_ns"] = unsubscribing * 1e9 / calls;
}

// The least that either needs: a vector append under a lock to subscribe,
// a hash set's erase under a lock to find and take one off.
void BM_SubscribeBaseline(benchmark::State& state) {
    ReleaseFills();
    const int n = static_cast<int>(state.range(0)), rounds = Rounds(n);
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    std::mutex lock;
    std::vector<IEventListener*> list;
    std::unordered_set<IEventListener*> set;
    double subscribing = 0, unsubscribing = 0;
    for (auto _ : state) {
        double phase = 0;
        for (int r = 0; r < rounds; ++r) {
            const Clock::time_point t0 = Clock::now();
            for (auto& l : listeners) {
                std::lock_guard<std::mutex> hold(lock);
                list.push_back(&l);
            }
            const Clock::time_point t1 = Clock::now();
            list.clear();
            for (auto& l : listeners) set.insert(&l);
            const Clock::time_point t2 = Clock::now();
            for (auto& l : listeners) {
                std::lock_guard<std::mutex> hold(lock);
                set.erase(&l);
            }
            const Clock::time_point t3 = Clock::now();
            phase += Phase(t0, t1);
            unsubscribing += Phase(t2, t3);
        }
        subscribing += phase;
        state.SetIterationTime(phase);
    }
    const double calls = static_cast<double>(state.iterations()) * rounds * n;
    state.counters["subscribe_ns"] = subscribing * 1e9 / calls;
    state.counters["unsubscribe_ns"] = unsubscribing * 1e9 / calls;
}

// Instance_DestroyIAppCore with n listeners on the six levels: each hears
// event 0 and is dropped. Per listener.
void BM_Destroy(benchmark::State& state) {
    ReleaseFills();
    const int n = static_cast<int>(state.range(0));
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    IEvent* events = Events();
    double total = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < listeners.size(); ++i) events->Subscribe(static_cast<int32_t>(i % 6), &listeners[i]);
        const Clock::time_point t0 = Clock::now();
        g_Module.Destroy();
        const double t = Phase(t0, Clock::now());
        total += t;
        state.SetIterationTime(t);
    }
    state.counters["per_listener_ns"] = total * 1e9 / (static_cast<double>(state.iterations()) * n);
}

// Every listener called once from a loop in a module of its own, and the
// list let go; a few listeners go round again until the phase holds a
// thousand calls, so that it is more than the clock.
void BM_DestroyBaseline(benchmark::State& state) {
    ReleaseFills();
    const int n = static_cast<int>(state.range(0)), rounds = Rounds(n);
    auto loop = reinterpret_cast<PlainLoopFn>(BenchLoops().Symbol("Bench_PlainLoop"));
    if (!loop) {
        state.SkipWithError("no Bench_PlainLoop");
        return;
    }
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    double total = 0;
    for (auto _ : state) {
        std::vector<IEventListener*> list;
        for (auto& l : listeners) list.push_back(&l);
        const Clock::time_point t0 = Clock::now();
        for (int r = 0; r < rounds; ++r) loop(list.data(), list.size(), 0, 0, 0);
        std::vector<IEventListener*>().swap(list);
        const double t = Phase(t0, Clock::now());
        total += t / rounds;
        state.SetIterationTime(t);
    }
    state.counters["per_listener_ns"] = total * 1e9 / (static_cast<double>(state.iterations()) * n);
}

// ---- Plug-ins at scale: start and shutdown of n, each an image of its own

// n copies of the leaving plug-in, each a file of its own, so that each
// loads as an image of its own; made once, beside the benchmark, under a
// prefix per set (the core's copies, and the bare loads' of the paired
// start). Copies made just now are given the seconds after which the core
// remembers a file it looked at, as it would an installed plug-in.
const std::vector<WString>& PluginCopies(int n, bool bare = false) {
    namespace fs = std::filesystem;
    static std::vector<WString> s_Paths[2];
    std::vector<WString>& paths = s_Paths[bare ? 1 : 0];
    const fs::path source(ModuleFile("bench_leaving_plugin"));
    const fs::path folder = fs::path(platform::ExecutableDirectory()) / "bench-plugins";
    fs::create_directories(folder);
    bool copied = false;
    while (static_cast<int>(paths.size()) < n) {
        char file[32];
        snprintf(file, sizeof file, "%s_%04d", bare ? "bare" : "leaving", static_cast<int>(paths.size()));
        const fs::path copy = folder / (std::string(file) + source.extension().string());
        if (!fs::exists(copy) || fs::file_size(copy) != fs::file_size(source)) {
            fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
            copied = true;
        }
#if defined(_WIN32)
        paths.push_back(copy.wstring());
#else
        paths.push_back(copy.u16string());
#endif
    }
    if (copied) std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    return paths;
}

void* BareOpen(const WString& path);
void* BareSymbol(void* library, const char* name);
void BareClose(void* library);

// Each copy loaded and freed once before its first timed run, by the core
// and bare: the core looks at a file the first time it loads it and then
// remembers it, and the system caches what it read. Without this the runs
// at 1000 plug-ins, three, would pay the first looks in one of them, and the
// smaller sizes' nine runs in one of nine: a constant cost per file that the
// growth verdicts would take for growth.
void WarmUp(const std::vector<WString>& paths, int n, bool core) {
    static std::map<const void*, size_t> s_Warm[2];
    size_t& warm = s_Warm[core ? 1 : 0][&paths];
    IPluginMagr* magr = g_Module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    for (; warm < static_cast<size_t>(n); ++warm) {
        if (core) {
            magr->LoadPlugin(paths[warm].c_str());
            magr->UnloadPlugin(paths[warm].c_str());
        } else {
            BareClose(BareOpen(paths[warm]));
        }
    }
}

// LoadPlugin of n plug-ins, each registering one interface, then
// Instance_DestroyIAppCore, which shuts them down and sweeps what they left.
// Each start is paired with a bare load of another copy just before it, in
// the same state of the loader: the plug-ins started so far, and nothing
// else, as the bare copy is freed again before the core's load. Under Wine
// a load with a thousand modules in the process costs some 30 times one
// with a single module, nearly all of it round trips to the Wine server
// whose speed follows the machine's load from one second to the next;
// paired load by load, the core's growth and the baseline's see the same
// moments. The time is the core's starts'; counters give the starts of both
// and the core's shutdown, per plug-in.
void BM_Plugins(benchmark::State& state) {
    ReleaseFills();
    const int n = static_cast<int>(state.range(0));
    const std::vector<WString>& paths = PluginCopies(n);
    const std::vector<WString>& bares = PluginCopies(n, true);
    WarmUp(paths, n, true);
    WarmUp(bares, n, false);
    IPluginMagr* magr = g_Module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    double starting = 0, bareStarting = 0, stopping = 0;
    for (auto _ : state) {
        double started = 0;
        for (int i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>(i);
            const Clock::time_point b0 = Clock::now();
            void* bare = BareOpen(bares[at]);
            benchmark::DoNotOptimize(BareSymbol(bare, "Dll_Startup"));
            const Clock::time_point b1 = Clock::now();
            BareClose(bare);
            const Clock::time_point t0 = Clock::now();
            const int32_t result = magr->LoadPlugin(paths[at].c_str());
            const Clock::time_point t1 = Clock::now();
            if (result != 0) {
                state.SkipWithError("a plug-in did not start");
                break;
            }
            bareStarting += Phase(b0, b1);
            started += Phase(t0, t1);
        }
        const Clock::time_point t1 = Clock::now();
        g_Module.Destroy();
        stopping += Phase(t1, Clock::now());
        starting += started;
        state.SetIterationTime(started);
    }
    const double plugins = static_cast<double>(state.iterations()) * n;
    state.counters["start_ns"] = starting * 1e9 / plugins;
    state.counters["bare_start_ns"] = bareStarting * 1e9 / plugins;
    state.counters["shutdown_ns"] = stopping * 1e9 / plugins;
}

// The bare platform calls: a library opened and its entry point looked up,
// then freed, with no checks of the file.
void* BareOpen(const WString& path) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryW(path.c_str()));
#else
    return dlopen(platform::ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* BareSymbol(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void BareClose(void* library) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// The shutdown's baseline: n copies loaded bare, then freed; the time is
// the frees'.
void BM_BarePlugins(benchmark::State& state) {
    ReleaseFills();
    const int n = static_cast<int>(state.range(0));
    const std::vector<WString>& paths = PluginCopies(n);
    WarmUp(paths, n, false);
    std::vector<void*> open(static_cast<size_t>(n));
    double stopping = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            open[static_cast<size_t>(i)] = BareOpen(paths[static_cast<size_t>(i)]);
            benchmark::DoNotOptimize(BareSymbol(open[static_cast<size_t>(i)], "Dll_Startup"));
        }
        const Clock::time_point t1 = Clock::now();
        for (void* library : open) BareClose(library);
        const double t = Phase(t1, Clock::now());
        stopping += t;
        state.SetIterationTime(t);
    }
    state.counters["shutdown_ns"] = stopping * 1e9 / (static_cast<double>(state.iterations()) * n);
}

// ---- A plug-in's whole life at scale: n started, then the core destroyed

// What a bare host gives a plug-in's start: a registry that is a map.
class BareCore : public IAPP_interface::IAppCore {
public:
    void* RegisterInterface(const IAPP_interface::WChar* name, void* pInterface) override {
        return &*m_Names.emplace(WString(name), pInterface).first;
    }
    int32_t UnregisterInterface(void*) override { return 0; }
    int32_t QueryInterface(const IAPP_interface::WChar*, void**) override { return -1; }
    int32_t FireEvent(uint32_t, uintptr_t, uintptr_t, int32_t) override { return 0; }
    int32_t PostEvent(uint32_t, uintptr_t, uintptr_t, IAPP_interface::PostEventCallback) override { return -1; }
    void Clear() { m_Names.clear(); }

private:
    std::map<WString, void*> m_Names;
};

// The core against a bare host on the same files in the same run. Each
// LoadPlugin is paired with the bare start of the same file just before it
// (dlopen, Dll_Startup, then Dll_Shutdown and dlclose untimed), in the same
// state of the loader; the core's destroy is paired with the bare end of
// all n (Dll_Shutdown and dlclose in path order) after the same n were
// started bare with the same history: the loader's own cost of a close
// follows how its records were made. Per plug-in, in counters.
void BM_PluginLife(benchmark::State& state) {
    typedef int32_t (*Startup)(IAPP_interface::IAppCore*);
    typedef int32_t (*Shutdown)();
    ReleaseFills();
    const int n = static_cast<int>(state.range(0));
    const std::vector<WString>& paths = PluginCopies(n);
    WarmUp(paths, n, true);
    WarmUp(paths, n, false);
    IPluginMagr* magr = g_Module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    BareCore bareCore;
    double loading = 0, bareLoading = 0, destroying = 0, bareEnding = 0;
    for (auto _ : state) {
        double loaded = 0;
        for (size_t at = 0; at < static_cast<size_t>(n); ++at) {
            const Clock::time_point b0 = Clock::now();
            void* bare = BareOpen(paths[at]);
            auto startup = reinterpret_cast<Startup>(BareSymbol(bare, "Dll_Startup"));
            const int32_t bareResult = startup ? startup(&bareCore) : -1;
            const Clock::time_point b1 = Clock::now();
            if (auto shutdown = reinterpret_cast<Shutdown>(BareSymbol(bare, "Dll_Shutdown"))) shutdown();
            BareClose(bare);
            const Clock::time_point t0 = Clock::now();
            const int32_t result = magr->LoadPlugin(paths[at].c_str());
            const Clock::time_point t1 = Clock::now();
            if (result != 0 || bareResult != 0) {
                state.SkipWithError("a plug-in did not start");
                break;
            }
            bareLoading += Phase(b0, b1);
            loaded += Phase(t0, t1);
        }
        const Clock::time_point d0 = Clock::now();
        g_Module.Destroy();
        destroying += Phase(d0, Clock::now());
        bareCore.Clear();
        // The same history of the loader as the core's: each file opened,
        // started, shut down and closed, then opened and started for good,
        // and kept by its path, as a host that ends them in path order would.
        std::map<WString, void*> kept;
        for (size_t at = 0; at < static_cast<size_t>(n); ++at) {
            for (int pass = 0; pass < 2; ++pass) {
                void* library = BareOpen(paths[at]);
                auto startup = reinterpret_cast<Startup>(BareSymbol(library, "Dll_Startup"));
                if (startup) startup(&bareCore);
                if (pass == 1) {
                    kept.emplace(paths[at], library);
                    break;
                }
                if (auto shutdown = reinterpret_cast<Shutdown>(BareSymbol(library, "Dll_Shutdown"))) shutdown();
                BareClose(library);
            }
        }
        const Clock::time_point e0 = Clock::now();
        while (!kept.empty()) {
            void* library = kept.begin()->second;
            kept.erase(kept.begin());
            if (auto shutdown = reinterpret_cast<Shutdown>(BareSymbol(library, "Dll_Shutdown"))) shutdown();
            BareClose(library);
        }
        bareEnding += Phase(e0, Clock::now());
        bareCore.Clear();
        loading += loaded;
        state.SetIterationTime(loaded);
    }
    const double plugins = static_cast<double>(state.iterations()) * n;
    state.counters["load_ns"] = loading * 1e9 / plugins;
    state.counters["bare_load_ns"] = bareLoading * 1e9 / plugins;
    state.counters["destroy_ns"] = destroying * 1e9 / plugins;
    state.counters["bare_end_ns"] = bareEnding * 1e9 / plugins;
}

// ---- PostEvent while the window is idle

void BM_PostEvent(benchmark::State& state) {
    for (auto _ : state) Core()->PostEvent(7, 0, 0, nullptr);
    state.SetItemsProcessed(state.iterations());
    // Nobody pumps, so everything posted is still queued: a fresh core drops
    // it. Thread 0 is the loading thread, and the other threads are past
    // their loops by now.
    if (state.thread_index() == 0) FreshCore();
}

// The bare work of a post: a record appended to a vector under a mutex.
struct BareRecord {
    uint32_t eventId;
    uintptr_t param1, param2;
    PostEventCallback callback;
};
std::mutex g_BareLock;
std::vector<BareRecord> g_BareQueue;

void BM_BarePost(benchmark::State& state) {
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(g_BareLock);
        g_BareQueue.push_back(BareRecord{7, 0, 0, nullptr});
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) std::vector<BareRecord>().swap(g_BareQueue);
}

#if defined(APPCORE_BENCH_CONCURRENTQUEUE)
// moodycamel's lock-free queue, with a record on the heap per post as the
// core makes one. It keeps an order per producer only. A queue of its own
// per run, as the core's row has a fresh core: one kept would post into the
// blocks, and records into the pages, that its earlier runs were given.
moodycamel::ConcurrentQueue<BareRecord*>* g_pQueue;

void BM_QueuePost(benchmark::State& state) {
    if (state.thread_index() == 0) g_pQueue = new moodycamel::ConcurrentQueue<BareRecord*>();
    for (auto _ : state) g_pQueue->enqueue(new BareRecord{7, 0, 0, nullptr});
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        BareRecord* record;
        while (g_pQueue->try_dequeue(record)) delete record;
        delete g_pQueue;
        g_pQueue = nullptr;
#if defined(__GLIBC__)
        // The records freed go to glibc's fast bins, which it sorts at the
        // next large allocation: the core's next run's first block, a third
        // of a second charged to one post. Sorted here, and their pages given
        // back as the core's are when it is dropped.
        malloc_trim(0);
#endif
    }
}
#endif

// ---- The drain: events fired per second on the window's thread

class DrainListener : public IEventListener {
public:
    void OnEvent(uint32_t eventId, uintptr_t, uintptr_t) override {
        if (eventId != 8) return;
        if (count == 0) first = Clock::now();
        if (++count == target) last = Clock::now();
    }
    int count = 0;
    int target = 0;
    Clock::time_point first, last;
};

void BM_Drain(benchmark::State& state) {
    const int n = 20000;
    DrainListener listener;
    listener.target = n;
    Events()->Subscribe(0, &listener);
    for (auto _ : state) {
        listener.count = 0;
        for (int i = 0; i < n; ++i) Core()->PostEvent(8, static_cast<uintptr_t>(i), 0, nullptr);
        while (listener.count < n) appcore::host::PumpFor(5);
        // From the first event fired to the last: the ticks before the drain
        // are the timer's period, not its work.
        state.SetIterationTime(Seconds(listener.first, listener.last));
    }
    Events()->Unsubscribe(&listener);
    state.SetItemsProcessed(state.iterations() * (n - 1));
}

// FireEvent to one listener, the drain's partner.
void BM_FireOne(benchmark::State& state) {
    CountingListener listener;
    Events()->Subscribe(0, &listener);
    for (auto _ : state) Core()->FireEvent(8, 1, 0, 1);
    Events()->Unsubscribe(&listener);
    state.SetItemsProcessed(state.iterations());
}

// ---- LoadPlugin plus UnloadPlugin against the bare platform calls

void BM_LoadPlugin(benchmark::State& state) {
    const WString path = ModuleFile("bench_plugin");
    IPluginMagr* magr = g_Module.Service<IPluginMagr>(IAPP_NAME_PLUGINMAGR);
    for (auto _ : state) {
        if (magr->LoadPlugin(path.c_str()) != 0) {
            state.SkipWithError("the plug-in did not load");
            break;
        }
        magr->UnloadPlugin(path.c_str());
    }
}

void BM_BareLoad(benchmark::State& state) {
    const WString path = ModuleFile("bench_plugin");
    for (auto _ : state) {
        void* library = BareOpen(path);
        if (!library) {
            state.SkipWithError("the plug-in did not load");
            break;
        }
        benchmark::DoNotOptimize(BareSymbol(library, "Dll_Startup"));
        BareClose(library);
    }
}

// The platform layer's load, the core's own: the file is checked before
// it is handed to the loader.
void BM_CheckedLoad(benchmark::State& state) {
    const WString path = ModuleFile("bench_plugin");
    for (auto _ : state) {
        platform::Library library(platform::OpenLibrary(path.c_str()));
        if (!library) {
            state.SkipWithError("the plug-in did not load");
            break;
        }
        benchmark::DoNotOptimize(library.Symbol("Dll_Startup"));
    }
}

// ---- Registration: each figure in turn with its baselines

// Each member of a group runs once per round, the rounds one after the
// other, so that a figure and its baseline are measured side by side under
// the machine's load of the moment, kRuns times. Each round starts at
// another stack depth: in a plain host, where the stack lies against the
// heap moved a delivery to one listener between 12 and 18 ns over 64 depths
// on an AMD EPYC (the processor guesses which loads wait for which stores
// from the addresses' low bits), and every figure here gets the same depths.
enum { kRuns = 5, kPluginRuns = 3, kFewPluginRuns = 9, kShift = 1376 };

template <void (*Body)(benchmark::State&)>
void Shifted(benchmark::State& state) {
    // Counted per benchmark; the threads of one run read it before they
    // start together, and thread 0 counts the run once they have stopped.
    static std::atomic<unsigned> s_Calls{0};
    const unsigned call = s_Calls.load();
    volatile char* pad = static_cast<volatile char*>(__builtin_alloca(16 + (call % kRuns) * kShift));
    pad[0] = 0;
    Body(state);
    if (state.thread_index() == 0) s_Calls.store(call + 1);
    benchmark::DoNotOptimize(pad[0]);
}

typedef benchmark::internal::Benchmark Registered;

struct Member {
    const char* name;
    void (*fn)(benchmark::State&);
    std::function<void(Registered*)> setup;
};

#define MEMBER(fn, ...) \
    Member { #fn, &Shifted<fn>, [](Registered * b) { (void)b; __VA_ARGS__; } }

void Interleave(const std::vector<Member>& members, const std::vector<int64_t>& args = {}, int runs = kRuns) {
    auto once = [&](bool withArg, int64_t arg) {
        for (int run = 0; run < runs; ++run) {
            for (const Member& m : members) {
                Registered* b = benchmark::RegisterBenchmark(m.name, m.fn);
                if (withArg) b->Arg(arg);
                if (m.setup) m.setup(b);
            }
        }
    };
    if (args.empty()) once(false, 0);
    for (int64_t arg : args) once(true, arg);
}

const std::vector<int64_t> kRegistrySizes{10, 1000, 100000, 1000000};

// The registry beside the hash maps, and look-ups from several threads.
void RegisterRegistryRows() {
    Interleave({MEMBER(BM_QueryInterface<false>), MEMBER(BM_UnorderedFind<false>),
#if defined(APPCORE_BENCH_ABSL)
                MEMBER(BM_FlatFind<false>),
#endif
                MEMBER(BM_LockFloor)},
               kRegistrySizes);
    Interleave({MEMBER(BM_QueryInterface<true>), MEMBER(BM_UnorderedFind<true>),
#if defined(APPCORE_BENCH_ABSL)
                MEMBER(BM_FlatFind<true>),
#endif
                MEMBER(BM_LockFloor)},
               kRegistrySizes);
    // What a registration announces: a delivery to nobody, twice per pair.
    Interleave({MEMBER(BM_RegisterUnregister), MEMBER(BM_FireNobody), MEMBER(BM_UnorderedInsertErase),
#if defined(APPCORE_BENCH_ABSL)
                MEMBER(BM_FlatInsertErase),
#endif
               },
               kRegistrySizes);
    Interleave({MEMBER(BM_QueryThreads, b->Threads(1)->UseRealTime()),
                MEMBER(BM_SharedPeerThreads, b->Threads(1)->UseRealTime())});
    Interleave({MEMBER(BM_QueryThreads, b->Threads(2)->UseRealTime()),
                MEMBER(BM_SharedPeerThreads, b->Threads(2)->UseRealTime())});
    Interleave({MEMBER(BM_QueryThreads, b->Threads(4)->UseRealTime()),
                MEMBER(BM_SharedPeerThreads, b->Threads(4)->UseRealTime())});
    Interleave({MEMBER(BM_QueryThreads, b->Threads(8)->UseRealTime()),
                MEMBER(BM_SharedPeerThreads, b->Threads(8)->UseRealTime())});
}

#if defined(APPCORE_BENCH_CONCURRENTQUEUE)
#define QUEUE_MEMBER(t) MEMBER(BM_QueuePost, b->Threads(t)->UseRealTime()),
#else
#define QUEUE_MEMBER(t)
#endif

void RegisterAll() {
    Interleave(
        {
            MEMBER(BM_FireEvent), MEMBER(BM_PlainLoop), MEMBER(BM_PlainLoopInModule), MEMBER(BM_Floor),
#if defined(APPCORE_BENCH_SIGC)
            MEMBER(BM_Sigc),
#endif
#if defined(APPCORE_BENCH_SIGNALS2)
            MEMBER(BM_Signals2),
#endif
        },
        {1, 10, 1000});
    Interleave({
        MEMBER(BM_FireEventContended, b->Threads(8)->UseRealTime()),
#if defined(APPCORE_BENCH_SIGNALS2)
        MEMBER(BM_Signals2Contended, b->Threads(8)->UseRealTime()),
#endif
    });
    RegisterRegistryRows();
    Interleave({MEMBER(BM_FindPlugin<false>), MEMBER(BM_MapFindRecord<false>)}, {100000});
    Interleave({MEMBER(BM_FindPlugin<true>), MEMBER(BM_MapFindRecord<true>)}, {100000});
    Interleave({MEMBER(BM_Subscribe, b->UseManualTime()), MEMBER(BM_SubscribeBaseline, b->UseManualTime())},
               {1, 1000, 10000, 100000});
    Interleave({MEMBER(BM_Destroy, b->UseManualTime()), MEMBER(BM_DestroyBaseline, b->UseManualTime())},
               {1, 1000, 10000, 100000});
    // Under Wine a thousand loads take half a minute: they run three times.
    // The smaller sizes are cheap and run more often, since the growth
    // verdicts divide by the smallest one's medians.
    Interleave({MEMBER(BM_Plugins, b->UseManualTime()), MEMBER(BM_BarePlugins, b->UseManualTime())}, {1, 10, 100},
               kFewPluginRuns);
    Interleave({MEMBER(BM_Plugins, b->UseManualTime()), MEMBER(BM_BarePlugins, b->UseManualTime())}, {1000},
               kPluginRuns);
    // A life at scale: 4000 copies, each size three times, one pass a run.
    Interleave({MEMBER(BM_PluginLife, b->UseManualTime()->Iterations(1))}, {250, 1000, 4000}, kPluginRuns);
    Interleave({MEMBER(BM_PostEvent, b->Threads(1)->UseRealTime()), QUEUE_MEMBER(1)
                MEMBER(BM_BarePost, b->Threads(1)->UseRealTime())});
    Interleave({MEMBER(BM_PostEvent, b->Threads(2)->UseRealTime()), QUEUE_MEMBER(2)
                MEMBER(BM_BarePost, b->Threads(2)->UseRealTime())});
    Interleave({MEMBER(BM_PostEvent, b->Threads(8)->UseRealTime()), QUEUE_MEMBER(8)
                MEMBER(BM_BarePost, b->Threads(8)->UseRealTime())});
    Interleave({MEMBER(BM_PostEvent, b->Threads(16)->UseRealTime()), QUEUE_MEMBER(16)
                MEMBER(BM_BarePost, b->Threads(16)->UseRealTime())});
    Interleave({MEMBER(BM_Drain, b->UseManualTime()->Iterations(10)), MEMBER(BM_FireOne)});
    Interleave({MEMBER(BM_LoadPlugin, b->Unit(benchmark::kMicrosecond)),
                MEMBER(BM_BareLoad, b->Unit(benchmark::kMicrosecond)),
                MEMBER(BM_CheckedLoad, b->Unit(benchmark::kMicrosecond))});
}

// ---- Memory, from the allocator's own count of bytes in use

#if defined(__GLIBC__)
size_t HeapInUse() { return mallinfo2().uordblks; }

// The pages the process has in memory, after the allocator gave back what
// it held free: what a registry of a million holds is mostly arrays of
// megabytes, which the allocator maps of their own (and the core's table
// without the allocator), where its count of bytes in use does not look.
size_t Resident() {
    malloc_trim(0);
    FILE* statm = fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (statm) {
        if (fscanf(statm, "%lu %lu", &size, &resident) != 2) resident = 0;
        fclose(statm);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

double BytesPerInterface(int n) {
    FreshCore();
    std::vector<WString> names;
    for (int i = 0; i < n; ++i) names.push_back(Name(i));
    const size_t before = Resident();
    for (const WString& name : names) Core()->RegisterInterface(name.c_str(), &g_Object);
    const size_t after = Resident();
    FreshCore();
    return (static_cast<double>(after) - static_cast<double>(before)) / n;
}

template <class Map>
double BytesPerMapEntry(int n) {
    std::vector<WString> names;
    for (int i = 0; i < n; ++i) names.push_back(Name(i));
    const size_t before = Resident();
    double bytes;
    {
        Map map;
        for (const auto& name : names) map.emplace(name, &g_Object);
        bytes = (static_cast<double>(Resident()) - static_cast<double>(before)) / n;
    }
    return bytes;
}

double BytesPerListener(int n) {
    std::vector<CountingListener> listeners(static_cast<size_t>(n));
    IEvent* events = Events();
    const size_t before = HeapInUse();
    for (auto& l : listeners) events->Subscribe(0, &l);
    const size_t after = HeapInUse();
    for (auto& l : listeners) events->Unsubscribe(&l);
    return static_cast<double>(after - before) / n;
}
#endif

// ---- The summary

// Every run of each benchmark, in the order they ran, under its name.
struct Runs {
    std::vector<double> ns;         // real (or manual) time per iteration
    std::vector<double> perSecond;  // items per second, where counted
    std::map<std::string, std::vector<double>> counters;
};

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            shown.push_back(run);
            if (run.error_occurred) continue;
            Runs& r = figures[run.benchmark_name()];
            r.ns.push_back(run.GetAdjustedRealTime() * NsPer(run.time_unit));
            auto it = run.counters.find("items_per_second");
            r.perSecond.push_back(it != run.counters.end() ? it->second.value : 0);
            for (const auto& c : run.counters)
                if (c.first != "items_per_second") r.counters[c.first].push_back(c.second.value);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
    std::map<std::string, Runs> figures;

private:
    static double NsPer(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kSecond: return 1e9;
            default: return 1;
        }
    }
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// A series of one figure over the runs, in the order they ran; empty when
// the benchmark did not run.
typedef std::vector<double> Series;

// The ratios of each run of a figure to the run of its baseline beside it.
struct Paired {
    double median = 0, low = 0, high = 0;
    bool valid = false;
};

Paired Pair(const Series& a, const Series& b) {
    Series ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0) ratios.push_back(a[i] / b[i]);
    Paired p;
    if (ratios.empty()) return p;
    p.valid = true;
    p.median = Median(ratios);
    p.low = *std::min_element(ratios.begin(), ratios.end());
    p.high = *std::max_element(ratios.begin(), ratios.end());
    return p;
}

Series Scaled(Series s, double factor) {
    for (double& v : s) v *= factor;
    return s;
}

Series Inverse(Series s) {
    for (double& v : s) v = v > 0 ? 1e9 / v : 0;
    return s;
}

class Summary;
void PrintPluginLife(Summary& s);

class Summary {
public:
    explicit Summary(const std::map<std::string, Runs>& f) : m_Figures(f) {}

    const Runs* Find(const std::string& name) const {
        auto it = m_Figures.find(name);
        return it == m_Figures.end() || it->second.ns.empty() ? nullptr : &it->second;
    }
    Series Ns(const std::string& name) const {
        const Runs* r = Find(name);
        return r ? r->ns : Series();
    }
    // Items per second, as nanoseconds per item.
    Series NsPerItem(const std::string& name) const {
        const Runs* r = Find(name);
        return r ? Inverse(r->perSecond) : Series();
    }
    Series Counter(const std::string& name, const std::string& counter) const {
        const Runs* r = Find(name);
        if (!r) return Series();
        auto it = r->counters.find(counter);
        return it == r->counters.end() ? Series() : it->second;
    }

    // A figure beside its baseline: the medians of their runs, and the
    // median of the paired ratios (figure over baseline, lower is better)
    // with its lowest and highest; its target when it has one (0: none).
    void Row(const std::string& what, const Series& value, const Series& base, const char* unit,
             double target = 0, const char* why = "not run") {
        const Paired p = Pair(value, base);
        if (!p.valid) {
            if (target > 0) {
                printf("  %-44s (%s)   target <= %.2fx: not measured\n", what.c_str(), why, target);
                ++m_nTargets;
                ++m_nUnmeasured;
            } else {
                printf("  %-44s (%s)\n", what.c_str(), why);
            }
            return;
        }
        printf("  %-44s %11.1f %-5s %11.1f %7.2fx %5.2f-%-5.2f", what.c_str(), Median(value), unit, Median(base),
               p.median, p.low, p.high);
        Verdict(p.median <= target, target > 0, "target <= " + Fixed(target) + "x");
    }

    // A ratio of one figure at two sizes, against its bound.
    void Ratio(const std::string& what, double ratio, double bound) {
        if (!(ratio > 0)) {
            printf("  %-44s (not run)   target <= %.2fx: not measured\n", what.c_str(), bound);
            ++m_nTargets;
            ++m_nUnmeasured;
            return;
        }
        printf("  %-44s %43.2fx", what.c_str(), ratio);
        Verdict(ratio <= bound, true, "target <= " + Fixed(bound) + "x");
    }

    // The rows of one operation at growing sizes, and its growth verdict:
    // the cost per operation at the largest size over that at the smallest,
    // beside the same for the baseline. It holds when it is no worse than
    // the baseline's growth or than the log factor log2(largest + 1) /
    // log2(smallest + 1), whichever is larger: constant and logarithmic
    // costs pass, linear and worse do not.
    void Growth(const std::string& what, const std::vector<int>& sizes, const std::function<Series(int)>& value,
                const std::function<Series(int)>& base, const char* unit, const char* noun) {
        printf("%s\n", what.c_str());
        for (int n : sizes) Row("  " + std::to_string(n) + " " + noun, value(n), base(n), unit);
        const int least = sizes.front(), most = sizes.back();
        const double vs = Median(value(least)), vl = Median(value(most));
        const double bs = Median(base(least)), bl = Median(base(most));
        const double logFactor = log2(most + 1.0) / log2(least + 1.0);
        if (!(vs > 0 && bs > 0 && vl > 0 && bl > 0)) {
            printf("  %-44s (not run)   target: not measured\n", "growth");
            ++m_nTargets;
            ++m_nUnmeasured;
            return;
        }
        const double growth = vl / vs, baseGrowth = bl / bs, bound = std::max(baseGrowth, logFactor);
        const double sizeRatio = static_cast<double>(most) / least;
        const char* kind = growth <= 2 ? "flat"
                           : growth <= logFactor ? "within a log factor"
                           : growth <= sizeRatio ? "linear or worse"
                                                 : "SUPER-LINEAR";
        char label[96];
        snprintf(label, sizeof label, "growth %d to %d: %s", least, most, kind);
        printf("  %-44s %11.2fx %-5s %11.2fx %7s %11s", label, growth, "", baseGrowth, "", "");
        Verdict(growth <= bound, true, "target <= " + Fixed(bound) + "x");
    }

    // A figure against an upper bound in its own unit.
    void AtMost(const std::string& what, double value, double bound, const char* unit) {
        printf("  %-44s %11.1f %-5s %31s", what.c_str(), value, unit, "");
        Verdict(value <= bound, true, "target <= " + Fixed(bound) + " " + unit);
    }

    int Targets() const { return m_nTargets; }
    int Missed() const { return m_nMissed; }
    int Unmeasured() const { return m_nUnmeasured; }

private:
    static std::string Fixed(double v) {
        char buf[32];
        snprintf(buf, sizeof buf, "%.2f", v);
        return buf;
    }

    void Verdict(bool holds, bool hasTarget, const std::string& target) {
        if (hasTarget) {
            printf("   %s: %s", target.c_str(), holds ? "holds" : "MISSED");
            ++m_nTargets;
            if (!holds) ++m_nMissed;
        }
        printf("\n");
    }

    const std::map<std::string, Runs>& m_Figures;
    int m_nTargets = 0;
    int m_nMissed = 0;
    int m_nUnmeasured = 0;
};

#if defined(APPCORE_BENCH_SIGC)
const char* const kNoSigc = "not run";
#else
const char* const kNoSigc = "libsigc++ is not built for this platform";
#endif
#if defined(APPCORE_BENCH_SIGNALS2)
const char* const kNoSignals2 = "not run";
#else
const char* const kNoSignals2 = "boost::signals2 is not built for this platform";
#endif

std::string Arg(const char* name, long long n) { return std::string(name) + "/" + std::to_string(n); }

#if defined(APPCORE_BENCH_ABSL)
const char* const kNoAbsl = "not run";
#else
const char* const kNoAbsl = "absl is not built for this platform";
#endif
#if defined(APPCORE_BENCH_CONCURRENTQUEUE)
const char* const kNoQueue = "not run";
#else
const char* const kNoQueue = "moodycamel's queue is not found";
#endif
#if defined(_WIN32)
const bool kThreadTargets = false;  // a figure under Wine, beside the Linux target
const char* const kSharedPeer = "SRWLOCK shared + std::unordered_map";
#else
const bool kThreadTargets = true;
const char* const kSharedPeer = "std::shared_mutex + absl::flat_hash_map";
#endif

Series Plus(const Series& a, const Series& b) {
    Series sum;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum.push_back(a[i] + b[i]);
    return sum;
}

void PrintRegistryRows(Summary& s) {
    const int sizes[] = {10, 1000, 100000, 1000000};
    for (bool random : {false, true}) {
        const std::string keys = random ? "random keys" : "hot keys";
        const std::string tmpl = random ? "<true>" : "<false>";
        printf("QueryInterface of a registered name (%s), against a hash map's find plus the lock floor\n",
               keys.c_str());
        for (int n : sizes) {
            const Series core = s.Ns(Arg(("BM_QueryInterface" + tmpl).c_str(), n));
            const Series floor = s.Ns(Arg("BM_LockFloor", n));
            s.Row(std::to_string(n) + " entries, absl::flat_hash_map", core,
                  Plus(s.Ns(Arg(("BM_FlatFind" + tmpl).c_str(), n)), floor), "ns", 1.3, kNoAbsl);
            s.Row(std::to_string(n) + " entries, std::unordered_map", core,
                  Plus(s.Ns(Arg(("BM_UnorderedFind" + tmpl).c_str(), n)), floor), "ns", 1.3);
        }
    }
    printf("  (the lock floor alone, a compare-and-swap and an exchange: %.1f ns)\n",
           Median(s.Ns(Arg("BM_LockFloor", 1000))));

    printf("RegisterInterface + UnregisterInterface less its two events to nobody, against insert + erase\n");
    for (int n : sizes) {
        // Each run's pair less its two announcements, from the run beside.
        const Series ru = s.Ns(Arg("BM_RegisterUnregister", n)), fire = s.Ns(Arg("BM_FireNobody", n));
        Series less;
        for (size_t i = 0; i < ru.size() && i < fire.size(); ++i) less.push_back(ru[i] - 2 * fire[i]);
        s.Row(std::to_string(n) + " entries, absl::flat_hash_map", less, s.Ns(Arg("BM_FlatInsertErase", n)), "ns",
              2.0, kNoAbsl);
        s.Row(std::to_string(n) + " entries, std::unordered_map", less, s.Ns(Arg("BM_UnorderedInsertErase", n)),
              "ns", 2.0);
    }
    printf("  (one event to nobody: %.1f ns)\n", Median(s.Ns(Arg("BM_FireNobody", 1000))));

    printf("QueryInterface from T threads at once, 16 hot names of 1000 each: time per look-up in all,\n"
           "  against %s\n",
           kSharedPeer);
    auto threads = [&s](const char* bench, int t) {
        return s.NsPerItem(std::string(bench) + "/real_time/threads:" + std::to_string(t));
    };
    for (int t : {1, 2, 4, 8})
        s.Row(std::to_string(t) + " thread(s)", threads("BM_QueryThreads", t), threads("BM_SharedPeerThreads", t),
              "ns", kThreadTargets ? 1.0 : 0);
    const double one = Median(threads("BM_QueryThreads", 1)), eight = Median(threads("BM_QueryThreads", 8));
    if (kThreadTargets) {
        s.Ratio("8 threads' time per look-up over 1 thread's", one > 0 ? eight / one : 0, 0.2);
    } else if (one > 0 && eight > 0) {
        printf("  %-44s %43.2fx\n", "8 threads' time per look-up over 1 thread's", eight / one);
    }
    printf("  (at most 0.2x: 8 threads look up at least 5 times as fast in all as one)\n");
}

void PrintSummary(const std::map<std::string, Runs>& figures) {
    Summary s(figures);
    printf("\n== The core beside its baselines and peers, from this run (%s)\n",
#if defined(_WIN32)
           sizeof(void*) == 8 ? "Windows x64" : "Windows x86"
#else
           "Linux"
#endif
    );
    printf("  Medians of %d runs; the ratio is the median of the runs' ratios to the baseline run beside\n"
           "  each, with the lowest and highest of them.\n",
           kRuns);
    printf("  %-44s %11s %-5s %11s %8s %11s\n", "figure", "core", "unit", "baseline", "ratio", "spread");

    printf("FireEvent per listener, against a plain loop of the same OnEvent calls\n");
    for (int n : {1, 10, 1000})
        s.Row(std::to_string(n) + " listener(s)", Scaled(s.Ns(Arg("BM_FireEvent", n)), 1.0 / n),
              Scaled(s.Ns(Arg("BM_PlainLoop", n)), 1.0 / n), "ns");
    s.Row("1000, the loop built in a module of its own", Scaled(s.Ns("BM_FireEvent/1000"), 1e-3),
          Scaled(s.Ns("BM_PlainLoopInModule/1000"), 1e-3), "ns", 1.15);
    printf("  (the core always calls listeners in another module; the first rows' loop calls\n"
           "   them in its own, where the compiler may guess the target: the last row is the fair one)\n");

    printf("FireEvent against the floor: a compare-and-swap, the calls and an exchange, in a module\n");
    s.Row("1 listener", s.Ns("BM_FireEvent/1"), s.Ns("BM_Floor/1"), "ns", 1.5);
    s.Row("1000 listeners", s.Ns("BM_FireEvent/1000"), s.Ns("BM_Floor/1000"), "ns");

    printf("FireEvent against libsigc++'s emit (no lock), per emit\n");
    for (int n : {1, 10, 1000})
        s.Row(std::to_string(n) + " listener(s)", s.Ns(Arg("BM_FireEvent", n)), s.Ns(Arg("BM_Sigc", n)), "ns", 0,
              kNoSigc);

    printf("FireEvent against boost::signals2 (locks, the fair peer), per emit\n");
    for (int n : {1, 10, 1000})
        s.Row(std::to_string(n) + " listener(s)", s.Ns(Arg("BM_FireEvent", n)), s.Ns(Arg("BM_Signals2", n)), "ns",
              n == 1 ? 0 : 0.25, kNoSignals2);
    printf("  (at one listener a figure, not a target: the floor alone, a lock's two atomic\n"
           "   operations, comes to most of signals2's cost and more than libsigc++'s share)\n");

    printf("8 threads firing at once, one listener: time per event in all, against signals2's\n");
    s.Row("ns per event", s.NsPerItem("BM_FireEventContended/real_time/threads:8"),
          s.NsPerItem("BM_Signals2Contended/real_time/threads:8"), "ns", 0, kNoSignals2);

    PrintRegistryRows(s);

    printf("FindPlugin of a catalogued name, against a map find and a copy of the record\n");
    s.Row("100000 records, hot keys", s.Ns("BM_FindPlugin<false>/100000"), s.Ns("BM_MapFindRecord<false>/100000"),
          "ns");
    s.Row("100000 records, random keys", s.Ns("BM_FindPlugin<true>/100000"), s.Ns("BM_MapFindRecord<true>/100000"),
          "ns");

    const std::vector<int> listenerSizes{1, 1000, 10000, 100000};
    auto counter = [&s](const char* bench, const char* name) {
        return [&s, bench, name](int n) { return s.Counter(Arg(bench, n) + "/manual_time", name); };
    };
    s.Growth("Subscribe, per call, against a vector append under a lock", listenerSizes,
             counter("BM_Subscribe", "subscribe_ns"), counter("BM_SubscribeBaseline", "subscribe_ns"), "ns",
             "listener(s)");
    s.Growth("Unsubscribe, per call, against a hash set's erase under a lock", listenerSizes,
             counter("BM_Subscribe", "unsubscribe_ns"), counter("BM_SubscribeBaseline", "unsubscribe_ns"), "ns",
             "listener(s)");
    s.Growth("Destroying the core, per listener, against one loop of calls", listenerSizes,
             counter("BM_Destroy", "per_listener_ns"), counter("BM_DestroyBaseline", "per_listener_ns"), "ns",
             "listener(s)");
    {
        auto both = [&](int n) {
            return Median(counter("BM_Subscribe", "subscribe_ns")(n)) +
                   Median(counter("BM_Subscribe", "unsubscribe_ns")(n));
        };
        const double at1k = both(1000), at100k = both(100000);
        s.Ratio("subscribe + unsubscribe, 100000 over 1000", at1k > 0 ? at100k / at1k : 0, 2.0);
        const double d1 = Median(counter("BM_Destroy", "per_listener_ns")(1000)),
                     d2 = Median(counter("BM_Destroy", "per_listener_ns")(100000));
        s.Ratio("destroy per listener, 100000 over 1000", d1 > 0 ? d2 / d1 : 0, 2.0);
    }

    printf("  (plug-ins: medians of %d runs, of %d at 1000)\n", kFewPluginRuns, kPluginRuns);
    const std::vector<int> pluginSizes{1, 10, 100, 1000};
    s.Growth("Starting plug-ins, per plug-in (LoadPlugin), against the bare load", pluginSizes,
             counter("BM_Plugins", "start_ns"), counter("BM_Plugins", "bare_start_ns"), "ns", "plug-in(s)");
    s.Growth("Shutting plug-ins down, per plug-in (the core's destroy), against the bare free", pluginSizes,
             counter("BM_Plugins", "shutdown_ns"), counter("BM_BarePlugins", "shutdown_ns"), "ns", "plug-in(s)");

    PrintPluginLife(s);

    printf("PostEvent while the window is idle, against a vector append under a mutex, per post\n");
    for (int t : {1, 2, 8, 16}) {
        const std::string suffix = "/real_time/threads:" + std::to_string(t);
        s.Row(std::to_string(t) + " thread(s)", s.NsPerItem("BM_PostEvent" + suffix),
              s.NsPerItem("BM_BarePost" + suffix), "ns", t == 8 ? 1.3 : 0);
    }
    printf("PostEvent against moodycamel's ConcurrentQueue with a record on the heap per post, per post\n");
    for (int t : {1, 2, 8, 16}) {
        const std::string suffix = "/real_time/threads:" + std::to_string(t);
        s.Row(std::to_string(t) + " thread(s)", s.NsPerItem("BM_PostEvent" + suffix),
              s.NsPerItem("BM_QueuePost" + suffix), "ns", t == 1 ? 1.0 : 0, kNoQueue);
    }

    printf("The drain on the window's thread, one listener, against FireEvent to one listener\n");
    s.Row("ns per event", s.NsPerItem("BM_Drain/iterations:10/manual_time"), s.Ns("BM_FireOne"), "ns", 2.5);

    printf("LoadPlugin + UnloadPlugin, against the bare load, look-up and free\n");
    s.Row("minimal plug-in", Scaled(s.Ns("BM_LoadPlugin"), 1e-3), Scaled(s.Ns("BM_BareLoad"), 1e-3), "us", 1.2);
    s.Row("  the platform layer's load, which checks the file", Scaled(s.Ns("BM_CheckedLoad"), 1e-3),
          Scaled(s.Ns("BM_BareLoad"), 1e-3), "us");
    s.Row("  LoadPlugin + UnloadPlugin against that load", Scaled(s.Ns("BM_LoadPlugin"), 1e-3),
          Scaled(s.Ns("BM_CheckedLoad"), 1e-3), "us");

    printf("Memory: per interface, resident pages; per listener, bytes in use by the allocator\n");
#if defined(__GLIBC__)
    for (int n : {100000, 1000000}) {
        const double perInterface = BytesPerInterface(n);
#if defined(APPCORE_BENCH_ABSL)
        const double perEntry = BytesPerMapEntry<FlatMap>(n);
        const char* peer = "flat_hash_map";
#else
        const double perEntry = BytesPerMapEntry<HashMap>(n);
        const char* peer = "unordered_map";
#endif
        const std::string what = "per interface at " + std::to_string(n) + ", less " + peer + "'s";
        s.AtMost(what, perInterface - perEntry, 32, "bytes");
        printf("  %-44s %11.1f %-5s %11.1f\n", "  the core, the map", perInterface, "bytes", perEntry);
    }
    const double perListener = BytesPerListener(10000);
    printf("  %-44s %11.1f %-5s %11.1f %7.2fx\n", "per subscribed listener, against a pointer", perListener, "bytes",
           static_cast<double>(sizeof(void*)), perListener / sizeof(void*));
#else
    printf("  %-44s (%s)\n", "per registered interface, per listener", "measured with glibc's allocator only");
#endif

    printf("\n%d target(s): %d hold, %d missed", s.Targets(), s.Targets() - s.Missed() - s.Unmeasured(),
           s.Missed());
    if (s.Unmeasured()) printf(", %d not measured", s.Unmeasured());
    printf("\n");
}

// The life at scale: at each size the core's load and destroy beside the
// bare host's, per plug-in; the target is that neither ratio at 4000 is more
// than 1.15 times its ratio at 250, so that nothing of a life grows faster
// than the loader's own work.
void PrintPluginLife(Summary& s) {
    printf("A plug-in's life at scale, per plug-in, against a bare host on the same files (medians of %d runs)\n",
           kPluginRuns);
    auto counter = [&s](int n, const char* name) {
        return s.Counter(Arg("BM_PluginLife", n) + "/iterations:1/manual_time", name);
    };
    const int sizes[] = {250, 1000, 4000};
    double ratios[2][3] = {};
    for (int i = 0; i < 3; ++i) {
        const int n = sizes[i];
        s.Row("  " + std::to_string(n) + " loaded: LoadPlugin", counter(n, "load_ns"), counter(n, "bare_load_ns"), "ns");
        s.Row("  " + std::to_string(n) + " loaded: destroy", counter(n, "destroy_ns"), counter(n, "bare_end_ns"), "ns");
        ratios[0][i] = Pair(counter(n, "load_ns"), counter(n, "bare_load_ns")).median;
        ratios[1][i] = Pair(counter(n, "destroy_ns"), counter(n, "bare_end_ns")).median;
    }
    s.Ratio("load's ratio, 4000 over 250", ratios[0][0] > 0 ? ratios[0][2] / ratios[0][0] : 0, 1.15);
    s.Ratio("destroy's ratio, 4000 over 250", ratios[1][0] > 0 ? ratios[1][2] / ratios[1][0] : 0, 1.15);
}

}  // namespace

int main(int argc, char** argv) {
    // A fifth of a second per run unless told otherwise: every figure runs
    // kRuns times beside its baselines.
    std::vector<char*> args(argv, argv + argc);
    static char minTime[] = "--benchmark_min_time=0.2";
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || strncmp(argv[i], "--benchmark_min_time", 20) == 0;
    if (!given) args.insert(args.begin() + 1, minTime);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    if (!g_Module.Load()) return 1;
    RegisterAll();
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter.figures);
    g_Module.Unload();
    benchmark::Shutdown();
    return 0;
}
