// The core's operations beside the bare operations that bound them and the
// event libraries it is compared with, measured in one run. After the run a
// summary prints every figure with its baseline and their ratio, each target
// and whether it holds.
//
// Built with Google Benchmark on Linux, and with the small harness of
// MiniBenchmark.h for Windows, where the same benchmarks run under Wine.
#if defined(APPCORE_MINIBENCH)
#include "MiniBenchmark.h"
#else
#include <benchmark/benchmark.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#if defined(APPCORE_BENCH_SIGC)
#include <sigc++/sigc++.h>
#endif
#if defined(APPCORE_BENCH_SIGNALS2)
#include <boost/signals2.hpp>
#endif

#include "IAppCore.h"
#include "platform/CoreModule.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"

using namespace IAPP_interface;
using platform::WString;

namespace {

WString ModuleFile(const char* baseName) {
#if defined(_WIN32)
    return platform::ExecutableDirectory() + platform::FromUtf8(std::string(baseName) + ".dll");
#else
    return platform::ExecutableDirectory() + platform::FromUtf8(std::string(baseName) + ".so");
#endif
}

// The core module, loaded as a host loads it. Loading it again gives a fresh
// core; the old one is destroyed with whatever it held.
class Module {
public:
    bool Load() {
        Unload();
        std::string why;
        const platform::CoreModule::Status status = m_Module.Load(platform::CoreModule::BesideExecutable(), &why);
        if (status != platform::CoreModule::kLoaded)
            fprintf(stderr, "%s\n", platform::CoreModule::Explain(status, why).c_str());
        return status == platform::CoreModule::kLoaded;
    }
    // As a host does: the core is destroyed before its module goes.
    void Unload() { m_Module.Close(); }
    IAppCore* Core() const { return m_Module.Core(); }
    template <class I>
    I* Service(const WChar* name) const {
        return m_Module.Service<I>(name);
    }

private:
    platform::CoreModule m_Module;
};

Module g_Module;

IAppCore* Core() { return g_Module.Core(); }
IEvent* Events() { return g_Module.Service<IEvent>(IAPP_NAME_EVENTMAGR); }

WString Name(int i) {
    char buf[32];
    snprintf(buf, sizeof buf, "interface_%06d", i);
    return platform::FromUtf8(buf);
}

int g_Object;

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

// ---- FireEvent against a plain loop of the same virtual calls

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
typedef void (*PlainLoopFn)(IEventListener* const*, size_t, uint32_t, uintptr_t, uintptr_t);

void BM_PlainLoopInModule(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    platform::Library lib(platform::OpenLibrary(ModuleFile("bench_plugin").c_str()));
    auto loop = reinterpret_cast<PlainLoopFn>(lib.Symbol("Bench_PlainLoop"));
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

// ---- The peers: the same listeners behind libsigc++'s and signals2's slots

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

// ---- QueryInterface against a bare ordered-map find of a prepared key

// A fresh core holding n entries.
std::vector<WString> FillRegistry(int n) {
    g_Module.Load();
    std::vector<WString> names;
    names.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        names.push_back(Name(i));
        Core()->RegisterInterface(names.back().c_str(), &g_Object);
    }
    return names;
}

// Sixteen names spread over the entries, asked for in turn.
enum { kKeys = 16 };
size_t KeyIndex(int k, int n) { return static_cast<size_t>((static_cast<long>(k) * n) / kKeys); }

void BM_QueryInterface(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<WString> names = FillRegistry(n);
    const WChar* keys[kKeys];
    for (int k = 0; k < kKeys; ++k) keys[k] = names[KeyIndex(k, n)].c_str();
    unsigned k = 0;
    for (auto _ : state) {
        void* out = nullptr;
        Core()->QueryInterface(keys[k++ % kKeys], &out);
        benchmark::DoNotOptimize(out);
    }
}

void BM_MapFind(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::map<WString, void*> map;
    std::vector<WString> keys;
    for (int i = 0; i < n; ++i) map.emplace(Name(i), &g_Object);
    for (int k = 0; k < kKeys; ++k) keys.push_back(Name(static_cast<int>(KeyIndex(k, n))));
    unsigned k = 0;
    for (auto _ : state) {
        auto it = map.find(keys[k++ % kKeys]);
        benchmark::DoNotOptimize(it->second);
    }
}

// ---- RegisterInterface plus UnregisterInterface

// The probe sorts after every entry, so that the registration descends the
// whole height of the tree, as the map's insertion does.
const WChar kProbe[] = IAPP_TEXT("zz_probe");

void BM_RegisterUnregister(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<WString> names = FillRegistry(n);
    for (auto _ : state) {
        void* handle = Core()->RegisterInterface(kProbe, &g_Object);
        Core()->UnregisterInterface(handle);
    }
}

void BM_MapInsertErase(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::map<WString, void*> map;
    for (int i = 0; i < n; ++i) map.emplace(Name(i), &g_Object);
    for (auto _ : state) {
        auto it = map.emplace(kProbe, &g_Object).first;
        map.erase(it);
    }
}

// ---- PostEvent while the window is idle

void BM_PostEvent(benchmark::State& state) {
    for (auto _ : state) Core()->PostEvent(7, 0, 0, nullptr);
    state.SetItemsProcessed(state.iterations());
    // Nobody pumps, so everything posted is still queued: a fresh core drops
    // it. Thread 0 is the loading thread, and the other threads are past
    // their loops by now.
    if (state.thread_index() == 0) g_Module.Load();
}

// The bare work of a post: a record on the heap appended to a locked list.
struct BareRecord {
    uint32_t eventId;
    uintptr_t param1, param2;
    PostEventCallback callback;
};
std::mutex g_BareLock;
std::list<BareRecord*> g_BareQueue;

void BM_BarePost(benchmark::State& state) {
    for (auto _ : state) {
        BareRecord* record = new BareRecord{7, 0, 0, nullptr};
        std::lock_guard<std::mutex> lock(g_BareLock);
        g_BareQueue.push_back(record);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        for (BareRecord* r : g_BareQueue) delete r;
        g_BareQueue.clear();
    }
}

// ---- The drain: events fired per second on the window's thread

class DrainListener : public IEventListener {
public:
    void OnEvent(uint32_t eventId, uintptr_t, uintptr_t) override {
        if (eventId != 8) return;
        if (count == 0) first = std::chrono::steady_clock::now();
        if (++count == target) last = std::chrono::steady_clock::now();
    }
    int count = 0;
    int target = 0;
    std::chrono::steady_clock::time_point first, last;
};

void BM_Drain(benchmark::State& state) {
    const int n = 20000;
    DrainListener listener;
    listener.target = n;
    Events()->Subscribe(0, &listener);
    for (auto _ : state) {
        listener.count = 0;
        for (int i = 0; i < n; ++i) Core()->PostEvent(8, static_cast<uintptr_t>(i), 0, nullptr);
        while (listener.count < n) platform::PumpFor(5);
        // From the first event fired to the last: the ticks before the drain
        // are the timer's period, not its work.
        state.SetIterationTime(std::chrono::duration<double>(listener.last - listener.first).count());
    }
    Events()->Unsubscribe(&listener);
    state.SetItemsProcessed(state.iterations() * (n - 1));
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
        platform::LibraryHandle h = platform::OpenLibrary(path.c_str());
        if (!h) {
            state.SkipWithError("the plug-in did not load");
            break;
        }
        benchmark::DoNotOptimize(platform::FindSymbol(h, "Dll_Startup"));
        platform::CloseLibrary(h);
    }
}

// Every figure is the best of three runs: other work on the machine only
// ever slows a run down, and the baselines and peers run at other moments
// than the core. And each run starts at another stack depth: in a plain
// host, where the stack lies against the heap moved a delivery to one
// listener between 12 and 18 ns over 64 depths on an AMD EPYC (the
// processor guesses which loads wait for which stores from the addresses'
// low bits), and every figure here, peers included, gets the same three
// depths.
enum { kRuns = 3, kShift = 1376 };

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

#define CORE_BENCHMARK(fn) \
    static benchmark::internal::Benchmark* const fn##_registered __attribute__((unused)) = \
        benchmark::RegisterBenchmark(#fn, &Shifted<fn>)->Repetitions(kRuns)

CORE_BENCHMARK(BM_FireEvent)->Arg(1)->Arg(10)->Arg(1000);
CORE_BENCHMARK(BM_PlainLoop)->Arg(1)->Arg(10)->Arg(1000);
CORE_BENCHMARK(BM_PlainLoopInModule)->Arg(1000);
#if defined(APPCORE_BENCH_SIGC)
CORE_BENCHMARK(BM_Sigc)->Arg(1)->Arg(10)->Arg(1000);
#endif
#if defined(APPCORE_BENCH_SIGNALS2)
CORE_BENCHMARK(BM_Signals2)->Arg(1)->Arg(10)->Arg(1000);
#endif
CORE_BENCHMARK(BM_FireEventContended)->Threads(8)->UseRealTime();
#if defined(APPCORE_BENCH_SIGNALS2)
CORE_BENCHMARK(BM_Signals2Contended)->Threads(8)->UseRealTime();
#endif
CORE_BENCHMARK(BM_QueryInterface)->Arg(10)->Arg(1000)->Arg(100000);
CORE_BENCHMARK(BM_MapFind)->Arg(10)->Arg(1000)->Arg(100000);
CORE_BENCHMARK(BM_RegisterUnregister)->Arg(10)->Arg(1000)->Arg(100000);
CORE_BENCHMARK(BM_MapInsertErase)->Arg(10)->Arg(1000)->Arg(100000);
CORE_BENCHMARK(BM_PostEvent)->Threads(1)->Threads(8)->UseRealTime();
CORE_BENCHMARK(BM_BarePost)->Threads(1)->Threads(8)->UseRealTime();
CORE_BENCHMARK(BM_Drain)->UseManualTime()->Iterations(25);
CORE_BENCHMARK(BM_LoadPlugin)->Unit(benchmark::kMicrosecond);
CORE_BENCHMARK(BM_BareLoad)->Unit(benchmark::kMicrosecond);

// ---- Memory, from the allocator's own count of bytes in use

#if defined(__GLIBC__)
size_t HeapInUse() { return mallinfo2().uordblks; }

double BytesPerInterface(int n) {
    g_Module.Load();
    std::vector<WString> names;
    for (int i = 0; i < n; ++i) names.push_back(Name(i));
    const size_t before = HeapInUse();
    for (const WString& name : names) Core()->RegisterInterface(name.c_str(), &g_Object);
    const size_t after = HeapInUse();
    g_Module.Load();
    return static_cast<double>(after - before) / n;
}

double BytesPerMapEntry(int n) {
    std::vector<WString> names;
    for (int i = 0; i < n; ++i) names.push_back(Name(i));
    const size_t before = HeapInUse();
    double bytes;
    {
        std::map<WString, void*> map;
        for (const auto& name : names) map.emplace(name, &g_Object);
        bytes = static_cast<double>(HeapInUse() - before) / n;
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

struct Figure {
    double ns = 0;         // real time per iteration
    double perSecond = 0;  // items per second, where counted
};

// Keeps the best of the runs of each benchmark, under its name without the
// count of runs; shows the runs themselves, not the statistics over them.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            shown.push_back(run);
            if (run.error_occurred) continue;
            const double ns = run.GetAdjustedRealTime() * NsPer(run.time_unit);
            double perSecond = 0;
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) perSecond = it->second.value;
            const std::string name = WithoutRuns(run.benchmark_name());
            auto known = figures.find(name);
            if (known == figures.end()) {
                figures[name] = Figure{ns, perSecond};
                continue;
            }
            if (ns < known->second.ns) known->second.ns = ns;
            if (perSecond > known->second.perSecond) known->second.perSecond = perSecond;
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
    std::map<std::string, Figure> figures;

private:
    static std::string WithoutRuns(std::string name) {
        const size_t at = name.find("/repeats:");
        if (at == std::string::npos) return name;
        const size_t end = name.find('/', at + 1);
        return name.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }

    static double NsPer(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kSecond: return 1e9;
            default: return 1;
        }
    }
};

class Summary {
public:
    explicit Summary(const std::map<std::string, Figure>& f) : m_Figures(f) {}

    bool Has(const std::string& name) const { return m_Figures.count(name) != 0; }
    bool Has(const std::string& a, const std::string& b) const { return Has(a) && Has(b); }
    const Figure& Get(const std::string& name) const { return m_Figures.at(name); }

    // A figure beside its baseline, and its target when it has one (0: none).
    // The ratio is how many times the baseline the figure costs: value/base,
    // or base/value for rates (higher is better).
    void Row(const std::string& what, double value, double base, const char* unit, double target = 0,
             bool isRate = false) {
        const double ratio = isRate ? base / value : value / base;
        printf("  %-46s %12.1f %-6s %12.1f %8.2fx", what.c_str(), value, unit, base, ratio);
        Verdict(ratio, target);
    }
    // A ratio worked out by the caller (a slope, or a rate beside a peer's).
    void RatioRow(const std::string& what, double value, double base, const char* unit, double ratio,
                  double target = 0) {
        printf("  %-46s %12.2f %-6s %12.2f %8.2fx", what.c_str(), value, unit, base, ratio);
        Verdict(ratio, target);
    }
    void Missing(const std::string& what, const char* why = "not run") {
        printf("  %-46s (%s)\n", what.c_str(), why);
    }
    void TargetMissing(const std::string& what, double target, const char* why) {
        printf("  %-46s (%s)   target <= %.2fx: not measured\n", what.c_str(), why, target);
        ++m_nTargets;
        ++m_nUnmeasured;
    }
    int Targets() const { return m_nTargets; }
    int Missed() const { return m_nMissed; }
    int Unmeasured() const { return m_nUnmeasured; }

private:
    void Verdict(double ratio, double target) {
        if (target > 0) {
            const bool holds = ratio <= target;
            printf("   target <= %.2fx: %s", target, holds ? "holds" : "MISSED");
            ++m_nTargets;
            if (!holds) ++m_nMissed;
        }
        printf("\n");
    }

    const std::map<std::string, Figure>& m_Figures;
    int m_nTargets = 0;
    int m_nMissed = 0;
    int m_nUnmeasured = 0;
};

#if defined(APPCORE_BENCH_SIGC)
const char* const kNoSigc = nullptr;
#else
const char* const kNoSigc = "libsigc++ is not built for this platform";
#endif
#if defined(APPCORE_BENCH_SIGNALS2)
const char* const kNoSignals2 = nullptr;
#else
const char* const kNoSignals2 = "boost::signals2 is not built for this platform";
#endif

void PrintSummary(const std::map<std::string, Figure>& figures) {
    Summary s(figures);
    auto arg = [](const char* name, int n) { return std::string(name) + "/" + std::to_string(n); };
    printf("\n== The core beside its baselines and peers, from this run (%s)\n",
#if defined(_WIN32)
           sizeof(void*) == 8 ? "Windows x64" : "Windows x86"
#else
           "Linux"
#endif
    );
    printf("  %-46s %12s %-6s %12s %9s\n", "figure", "core", "unit", "baseline", "ratio");

    printf("FireEvent per listener, against a plain loop of the same OnEvent calls\n");
    for (int n : {1, 10, 1000}) {
        const std::string a = arg("BM_FireEvent", n), b = arg("BM_PlainLoop", n);
        if (!s.Has(a, b)) {
            s.Missing(a);
            continue;
        }
        s.Row(std::to_string(n) + " listener(s)", s.Get(a).ns / n, s.Get(b).ns / n, "ns");
    }
    if (s.Has("BM_FireEvent/1000", "BM_PlainLoopInModule/1000"))
        s.Row("1000, the loop built in a module of its own", s.Get("BM_FireEvent/1000").ns / 1000,
              s.Get("BM_PlainLoopInModule/1000").ns / 1000, "ns", 1.15);
    else
        s.TargetMissing("1000, the loop built in a module of its own", 1.15, "not run");
    printf("  (the core always calls listeners in another module; the first rows' loop calls\n"
           "   them in its own, where the compiler may guess the target: the last row is the fair one)\n");

    printf("FireEvent against libsigc++'s emit (no lock), per emit\n");
    for (int n : {1, 10, 1000}) {
        const std::string a = arg("BM_FireEvent", n), b = arg("BM_Sigc", n);
        const double target = n == 1 ? 0.5 : 0;
        const std::string what = std::to_string(n) + " listener(s)";
        if (!s.Has(a, b)) {
            if (target > 0)
                s.TargetMissing(what, target, kNoSigc ? kNoSigc : "not run");
            else
                s.Missing(what, kNoSigc ? kNoSigc : "not run");
            continue;
        }
        s.Row(what, s.Get(a).ns, s.Get(b).ns, "ns", target);
    }

    printf("FireEvent against boost::signals2 (locks, the fair peer), per emit\n");
    for (int n : {1, 10, 1000}) {
        const std::string a = arg("BM_FireEvent", n), b = arg("BM_Signals2", n);
        const std::string what = std::to_string(n) + " listener(s)";
        if (!s.Has(a, b)) {
            s.TargetMissing(what, 0.25, kNoSignals2 ? kNoSignals2 : "not run");
            continue;
        }
        s.Row(what, s.Get(a).ns, s.Get(b).ns, "ns", 0.25);
    }

    printf("8 threads firing at once, one listener: events per second in all, against signals2's\n");
    {
        const std::string a = "BM_FireEventContended/real_time/threads:8",
                          b = "BM_Signals2Contended/real_time/threads:8";
        if (s.Has(a, b)) {
            const double core = s.Get(a).perSecond, peer = s.Get(b).perSecond;
            s.RatioRow("events per second, in millions", core / 1e6, peer / 1e6, "M/s", core / peer);
            printf("  (the ratio here is the core's rate over signals2's: higher is better)\n");
        } else if (s.Has(a)) {
            s.Missing("events per second, in millions: " + std::to_string(s.Get(a).perSecond / 1e6),
                      kNoSignals2 ? kNoSignals2 : "signals2 not run");
        } else {
            s.Missing(a);
        }
    }

    printf("QueryInterface of a registered name, against a bare std::map find\n");
    for (int n : {10, 1000, 100000}) {
        const std::string a = arg("BM_QueryInterface", n), b = arg("BM_MapFind", n);
        if (!s.Has(a, b)) {
            s.TargetMissing(std::to_string(n) + " entries", 2.0, "not run");
            continue;
        }
        s.Row(std::to_string(n) + " entries", s.Get(a).ns, s.Get(b).ns, "ns", 2.0);
    }

    printf("RegisterInterface + UnregisterInterface, against a bare map insert + erase\n");
    for (int n : {10, 1000, 100000}) {
        const std::string a = arg("BM_RegisterUnregister", n), b = arg("BM_MapInsertErase", n);
        if (!s.Has(a, b)) {
            s.TargetMissing(std::to_string(n) + " entries", 3.0, "not run");
            continue;
        }
        s.Row(std::to_string(n) + " entries", s.Get(a).ns, s.Get(b).ns, "ns", 3.0);
    }
    if (s.Has("BM_RegisterUnregister/1000", "BM_RegisterUnregister/100000") &&
        s.Has("BM_MapInsertErase/1000", "BM_MapInsertErase/100000")) {
        const double core =
            (s.Get("BM_RegisterUnregister/100000").ns - s.Get("BM_RegisterUnregister/1000").ns) / 99.0;
        const double map = (s.Get("BM_MapInsertErase/100000").ns - s.Get("BM_MapInsertErase/1000").ns) / 99.0;
        // A map that got no slower gives no slope to compare with: then the
        // core's must not be positive either.
        const double ratio = map > 0 ? core / map : (core <= 0 ? 0 : 1e9);
        s.RatioRow("slope 1000 to 100000, ns per 1000 entries", core, map, "ns", ratio, 1.0);
    } else {
        s.TargetMissing("slope 1000 to 100000", 1.0, "not run");
    }

    printf("PostEvent while the window is idle, against a bare locked list append\n");
    for (int t : {1, 8}) {
        const std::string a = "BM_PostEvent/real_time/threads:" + std::to_string(t),
                          b = "BM_BarePost/real_time/threads:" + std::to_string(t);
        const double target = t == 8 ? 1.3 : 0;
        const std::string what = "posts per second, " + std::to_string(t) + " thread(s)";
        if (!s.Has(a, b)) {
            if (target > 0)
                s.TargetMissing(what, target, "not run");
            else
                s.Missing(what);
            continue;
        }
        s.Row(what, s.Get(a).perSecond, s.Get(b).perSecond, "/s", target, true);
    }

    printf("The drain on the window's thread, one listener, against FireEvent to one listener\n");
    if (s.Has("BM_Drain/iterations:25/manual_time", "BM_FireEvent/1")) {
        const double fired = s.Get("BM_Drain/iterations:25/manual_time").perSecond;
        s.Row("events fired per second", fired, 1e9 / s.Get("BM_FireEvent/1").ns, "/s", 2.5, true);
    } else {
        s.TargetMissing("events fired per second", 2.5, "not run");
    }

    printf("LoadPlugin + UnloadPlugin, against the bare load, look-up and free\n");
    if (s.Has("BM_LoadPlugin", "BM_BareLoad"))
        s.Row("minimal plug-in", s.Get("BM_LoadPlugin").ns / 1e3, s.Get("BM_BareLoad").ns / 1e3, "us", 1.2);
    else
        s.TargetMissing("minimal plug-in", 1.2, "not run");

    printf("Memory, bytes in use by the allocator\n");
#if defined(__GLIBC__)
    s.Row("per registered interface (16-unit names)", BytesPerInterface(100000), BytesPerMapEntry(100000),
          "bytes");
    s.Row("per subscribed listener, against a pointer", BytesPerListener(10000), sizeof(void*), "bytes");
#else
    s.Missing("per registered interface, per listener", "measured with glibc's allocator only");
#endif

    printf("\n%d target(s): %d hold, %d missed", s.Targets(), s.Targets() - s.Missed() - s.Unmeasured(),
           s.Missed());
    if (s.Unmeasured()) printf(", %d not measured", s.Unmeasured());
    printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!g_Module.Load()) return 1;
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter.figures);
    g_Module.Unload();
    benchmark::Shutdown();
    return 0;
}
