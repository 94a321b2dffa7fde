// The core's operations beside the bare operations that bound them, measured
// in one run. After the run a summary prints every figure with its baseline
// and their ratio, and the targets that hold or are missed.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>

#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IAppCore.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"

using namespace IAPP_interface;
using platform::WString;

namespace {

// The core module, loaded as a host loads it. Loading it again gives a fresh
// core; the old one is destroyed with whatever it held.
class Module {
public:
    bool Load() {
        m_Library.Reset();
        std::string error;
        const WString path = platform::ExecutableDirectory() + platform::LibraryFileName(u"AppCore");
        m_Library = platform::Library(platform::OpenLibrary(path.c_str(), &error));
        if (!m_Library) {
            fprintf(stderr, "cannot load the core module: %s\n", error.c_str());
            return false;
        }
        auto create = reinterpret_cast<CreateIAppCoreFn>(m_Library.Symbol("Instance_CreateIAppCore"));
        m_pCore = create ? create() : nullptr;
        return m_pCore != nullptr;
    }
    void Unload() {
        m_Library.Reset();
        m_pCore = nullptr;
    }
    IAppCore* Core() const { return m_pCore; }
    template <class I>
    I* Service(const WChar* name) const {
        void* p = nullptr;
        return m_pCore->QueryInterface(name, &p) == 0 ? static_cast<I*>(p) : nullptr;
    }

private:
    platform::Library m_Library;
    IAppCore* m_pCore = nullptr;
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

// Out of line, so that the core and the plain loop make the same indirect call.
class CountingListener : public IEventListener {
public:
    void OnEvent(uint32_t eventId, uintptr_t param1, uintptr_t param2) override;
    uint64_t sum = 0;
};

__attribute__((noinline)) void CountingListener::OnEvent(uint32_t eventId, uintptr_t param1, uintptr_t) {
    sum += eventId + param1;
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
    platform::Library lib(platform::OpenLibrary((platform::ExecutableDirectory() + u"bench_plugin.so").c_str()));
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
    std::map<std::u16string, void*> map;
    std::vector<std::u16string> keys;
    for (int i = 0; i < n; ++i) map.emplace(Name(i), &g_Object);
    for (int k = 0; k < kKeys; ++k) keys.push_back(Name(static_cast<int>(KeyIndex(k, n))));
    unsigned k = 0;
    for (auto _ : state) {
        auto it = map.find(keys[k++ % kKeys]);
        benchmark::DoNotOptimize(it->second);
    }
}

// ---- RegisterInterface plus UnregisterInterface

// The probe sorts after every entry, so the withdrawal, which walks the
// entries in key order, passes all of them: the slope is per entry.
const WChar kProbe[] = u"zz_probe";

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
    std::map<std::u16string, void*> map;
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

WString PluginPath() { return platform::ExecutableDirectory() + u"bench_plugin.so"; }

void BM_LoadPlugin(benchmark::State& state) {
    const WString path = PluginPath();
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
    const WString path = PluginPath();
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

BENCHMARK(BM_FireEvent)->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK(BM_PlainLoop)->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK(BM_PlainLoopInModule)->Arg(1000);
BENCHMARK(BM_QueryInterface)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MapFind)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_RegisterUnregister)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MapInsertErase)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PostEvent)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BarePost)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Drain)->UseManualTime()->Iterations(5);
BENCHMARK(BM_LoadPlugin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLoad)->Unit(benchmark::kMicrosecond);

// ---- Memory, from the allocator's own count of bytes in use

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
    std::vector<std::u16string> names;
    for (int i = 0; i < n; ++i) names.push_back(Name(i));
    const size_t before = HeapInUse();
    double bytes;
    {
        std::map<std::u16string, void*> map;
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

// ---- The summary

struct Figure {
    double ns = 0;        // real time per iteration
    double perSecond = 0; // items per second, where counted
};

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            Figure f;
            f.ns = run.GetAdjustedRealTime() * NsPer(run.time_unit);
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) f.perSecond = it->second.value;
            figures[run.benchmark_name()] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Figure> figures;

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

class Summary {
public:
    explicit Summary(const std::map<std::string, Figure>& f) : m_Figures(f) {}

    bool Has(const std::string& name) const { return m_Figures.count(name) != 0; }
    const Figure& Get(const std::string& name) const { return m_Figures.at(name); }

    // A figure beside its baseline; target 0 means none. Smaller is better
    // unless higherIsBetter.
    void Row(const std::string& what, double value, double base, const char* unit,
             double target = 0, bool higherIsBetter = false) {
        const double ratio = higherIsBetter ? base / value : value / base;
        printf("  %-44s %12.1f %-10s %12.1f %8.2fx", what.c_str(), value, unit, base, ratio);
        if (target > 0) {
            const bool holds = ratio <= target;
            printf("   target <= %.1fx: %s", target, holds ? "holds" : "MISSED");
            if (!holds) ++m_Missed;
        }
        printf("\n");
    }
    void Missing(const std::string& what) { printf("  %-44s (not run)\n", what.c_str()); }
    int Missed() const { return m_Missed; }

private:
    const std::map<std::string, Figure>& m_Figures;
    int m_Missed = 0;
};

void PrintSummary(const std::map<std::string, Figure>& figures) {
    Summary s(figures);
    printf("\n== The core beside its baselines, from this run\n");
    printf("  %-44s %12s %-10s %12s %9s\n", "figure", "core", "unit", "baseline", "ratio");

    printf("FireEvent per listener, against a plain loop of the same OnEvent calls\n");
    for (int n : {1, 10, 1000}) {
        const std::string a = "BM_FireEvent/" + std::to_string(n), b = "BM_PlainLoop/" + std::to_string(n);
        if (!s.Has(a) || !s.Has(b)) {
            s.Missing(a);
            continue;
        }
        s.Row(std::to_string(n) + " listener(s)", s.Get(a).ns / n, s.Get(b).ns / n, "ns", n == 1000 ? 1.5 : 0);
    }

    if (s.Has("BM_FireEvent/1000") && s.Has("BM_PlainLoopInModule/1000"))
        s.Row("1000, the loop built in a module of its own", s.Get("BM_FireEvent/1000").ns / 1000,
              s.Get("BM_PlainLoopInModule/1000").ns / 1000, "ns", 1.5);
    printf("  (the core's loop calls listeners in another module, as it always does; the plain\n"
           "   loop beside it calls them from the same module, the second row from another)\n");

    printf("QueryInterface of a registered name, against a bare std::map find\n");
    for (int n : {10, 1000, 100000}) {
        const std::string a = "BM_QueryInterface/" + std::to_string(n), b = "BM_MapFind/" + std::to_string(n);
        if (!s.Has(a) || !s.Has(b)) {
            s.Missing(a);
            continue;
        }
        s.Row(std::to_string(n) + " entries", s.Get(a).ns, s.Get(b).ns, "ns", 2.0);
    }

    printf("RegisterInterface + UnregisterInterface, against a bare map insert + erase\n");
    for (int n : {10, 1000, 100000}) {
        const std::string a = "BM_RegisterUnregister/" + std::to_string(n),
                          b = "BM_MapInsertErase/" + std::to_string(n);
        if (!s.Has(a) || !s.Has(b)) {
            s.Missing(a);
            continue;
        }
        s.Row(std::to_string(n) + " entries", s.Get(a).ns, s.Get(b).ns, "ns");
    }
    if (s.Has("BM_RegisterUnregister/1000") && s.Has("BM_RegisterUnregister/100000")) {
        const double slope =
            (s.Get("BM_RegisterUnregister/100000").ns - s.Get("BM_RegisterUnregister/1000").ns) / 99000.0;
        printf("  %-44s %12.2f ns per entry (the withdrawal walks the entries)\n", "slope, 1000 to 100000", slope);
    }

    printf("PostEvent while the window is idle, against a bare locked list append\n");
    for (int t : {1, 8}) {
        const std::string a = "BM_PostEvent/real_time/threads:" + std::to_string(t),
                          b = "BM_BarePost/real_time/threads:" + std::to_string(t);
        if (!s.Has(a) || !s.Has(b)) {
            s.Missing(a);
            continue;
        }
        s.Row("posts per second, " + std::to_string(t) + " thread(s)", s.Get(a).perSecond, s.Get(b).perSecond,
              "/s", 0, true);
    }

    printf("The drain on the window's thread, one listener, against FireEvent to one listener\n");
    if (s.Has("BM_Drain/iterations:5/manual_time") && s.Has("BM_FireEvent/1")) {
        const double fired = s.Get("BM_Drain/iterations:5/manual_time").perSecond;
        s.Row("events fired per second", fired, 1e9 / s.Get("BM_FireEvent/1").ns, "/s", 0, true);
    } else {
        s.Missing("BM_Drain");
    }

    printf("LoadPlugin + UnloadPlugin, against the bare load, look-up and free\n");
    if (s.Has("BM_LoadPlugin") && s.Has("BM_BareLoad"))
        s.Row("minimal plug-in", s.Get("BM_LoadPlugin").ns / 1e3, s.Get("BM_BareLoad").ns / 1e3, "us", 1.2);
    else
        s.Missing("BM_LoadPlugin");

    printf("Memory, bytes in use by the allocator\n");
    s.Row("per registered interface (16-unit names)", BytesPerInterface(100000), BytesPerMapEntry(100000),
          "bytes");
    s.Row("per subscribed listener, against a pointer", BytesPerListener(10000), sizeof(void*), "bytes");

    if (s.Missed())
        printf("\n%d target(s) missed\n", s.Missed());
    else
        printf("\nevery target holds\n");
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
