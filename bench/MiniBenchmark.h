// A small stand-in for Google Benchmark, for builds that do not have it (the
// Windows cross build): the part of its interface that CoreBench.cpp uses,
// so that both platforms run the same benchmarks, under the same names, into
// the same summary. Each benchmark is run with a growing number of
// iterations until one run lasts --benchmark_min_time seconds (0.2 by
// default); threads start and stop the clock together, as there.
#ifndef BENCH_MINIBENCHMARK_H
#define BENCH_MINIBENCHMARK_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace benchmark {

typedef int64_t IterationCount;
enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

// The empty asm claims to read the value and to touch memory, so the compiler must really compute
// it and finish pending stores, at the cost of no instruction of its own.
template <class T>
inline void DoNotOptimize(T const& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

// A figure of the benchmark's own, reported beside its time.
struct Counter {
    Counter(double v = 0) : value(v) {}
    double value;
};

namespace mini {

// All threads of one run meet here before they start and after they stop.
class Barrier {
public:
    // The count is fixed for the barrier's life and must equal the number of threads that call
    // Wait(): with fewer, those that arrived wait for good.
    explicit Barrier(int count) : m_nCount(count) {}
    void Wait() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The round is noted under the lock before this thread is counted. A waiter leaves when
        // the round has moved on, not when the count is full, so a spurious wake-up does not
        // release it, nor can a fast thread already waiting in the next round confuse it.
        const int round = m_nRound;
        if (++m_nArrived == m_nCount) {
            // The last to arrive resets the count before it wakes the others, which leaves the
            // barrier ready for its next use.
            m_nArrived = 0;
            ++m_nRound;
            m_Cond.notify_all();
            return;
        }
        m_Cond.wait(lock, [&] { return m_nRound != round; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    const int m_nCount;
    int m_nArrived = 0;
    int m_nRound = 0;
};

// One run's common state, which lives in Once() and outlasts its threads. start and stop are plain
// fields: only thread 0 writes them, and they are read after the other threads have been joined.
struct Shared {
    explicit Shared(int threads) : barrier(threads) {}
    Barrier barrier;
    std::chrono::steady_clock::time_point start, stop;
    std::atomic<int64_t> items{0};
    std::mutex errorLock;
    std::string error;
};

}  // namespace mini

class State {
public:
    State(IterationCount iterations, int64_t arg, int threadIndex, int threads, mini::Shared* shared)
        : m_nIterations(iterations), m_nArg(arg), m_nThread(threadIndex), m_nThreads(threads), m_pShared(shared) {}

    // Just one argument is kept per instance, so the position asked for is ignored; a benchmark
    // without Arg() gets 0.
    int64_t range(size_t = 0) const { return m_nArg; }
    IterationCount iterations() const { return m_nIterations; }
    int thread_index() const { return m_nThread; }
    int threads() const { return m_nThreads; }
    // Adds to the total of all threads, so each thread reports its own share: four threads that
    // report 1000 each make 4000.
    void SetItemsProcessed(int64_t items) { m_pShared->items.fetch_add(items); }
    void SetIterationTime(double seconds) { m_dManual += seconds; }
    void SkipWithError(const char* message) {
        std::lock_guard<std::mutex> lock(m_pShared->errorLock);
        m_pShared->error = message;
        // Ends the loop from inside its body: the increment that follows takes the count to -1,
        // and the test for more than 0 fails. If several threads report an error, the last message
        // stays.
        m_nLeft = 0;
    }
    double ManualTime() const { return m_dManual; }

    std::map<std::string, Counter> counters;  // thread 0's are reported

    // The loop variable of "for (auto _ : state)" has this type; the attribute keeps the compiler
    // from warning that it is unused.
    struct __attribute__((unused)) Value {};
    class Iterator {
    public:
        Iterator(State* state) : m_pState(state) {}
        Value operator*() const { return Value(); }
        Iterator& operator++() {
            --m_pState->m_nLeft;
            return *this;
        }
        // The other iterator is ignored, as the end is reached when the State's count runs out.
        // The test that fails also stops the clock, so code after the loop is not timed.
        bool operator!=(const Iterator&) const {
            if (m_pState->m_nLeft > 0) return true;
            m_pState->Finish();
            return false;
        }

    private:
        State* m_pState;
    };
    Iterator begin() {
        Start();
        return Iterator(this);
    }
    Iterator end() { return Iterator(this); }

private:
    // The first wait gathers all threads, and the second holds them until thread 0 has read the
    // clock. With one wait alone, others could begin their work before the start time was taken.
    void Start() {
        m_nLeft = m_nIterations;
        m_pShared->barrier.Wait();
        if (m_nThread == 0) m_pShared->start = std::chrono::steady_clock::now();
        m_pShared->barrier.Wait();
    }
    // The clock is read once every thread has finished its loop, so the time covers the slowest.
    // The flag keeps a repeated end test from entering the barrier again, where no other thread
    // would join it.
    void Finish() {
        if (m_bFinished) return;
        m_bFinished = true;
        m_pShared->barrier.Wait();
        if (m_nThread == 0) m_pShared->stop = std::chrono::steady_clock::now();
    }

    const IterationCount m_nIterations;
    IterationCount m_nLeft = 0;
    const int64_t m_nArg;
    const int m_nThread, m_nThreads;
    mini::Shared* m_pShared;
    double m_dManual = 0;
    bool m_bFinished = false;
};

class BenchmarkReporter {
public:
    typedef ::benchmark::Counter Counter;
    struct Run {
        enum RunType { RT_Iteration, RT_Aggregate };
        RunType run_type = RT_Iteration;
        bool error_occurred = false;
        std::string error_message;
        std::string name;
        IterationCount iterations = 0;
        double real_accumulated_time = 0;  // seconds
        TimeUnit time_unit = kNanosecond;
        std::map<std::string, Counter> counters;
        std::string benchmark_name() const { return name; }
        // The iterations are those of all threads together, the time is that of the whole run: 4
        // threads of 1000 iterations in 1 ms give 1e-3 * 1e9 / 4000 = 250 ns. The factors stand in
        // the order of TimeUnit, which indexes them. A run of no iterations gives 0.
        double GetAdjustedRealTime() const {
            static const double kPer[] = {1e9, 1e6, 1e3, 1};
            return iterations ? real_accumulated_time * kPer[time_unit] / static_cast<double>(iterations) : 0;
        }
    };
    virtual ~BenchmarkReporter() {}
    virtual void ReportRuns(const std::vector<Run>& runs) = 0;
};

class ConsoleReporter : public BenchmarkReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        static const char* kUnit[] = {"ns", "us", "ms", "s"};
        for (const Run& run : runs) {
            if (run.error_occurred) {
                printf("%-40s ERROR: %s\n", run.name.c_str(), run.error_message.c_str());
                continue;
            }
            printf("%-40s %12.1f %-2s %12lld", run.name.c_str(), run.GetAdjustedRealTime(), kUnit[run.time_unit],
                   static_cast<long long>(run.iterations));
            auto it = run.counters.find("items_per_second");
            // The rate is printed in millions: 2500000 items a second show as 2.5M/s.
            if (it != run.counters.end()) printf(" %12.4gM/s", it->second.value / 1e6);
            printf("\n");
        }
        fflush(stdout);
    }
};

typedef void (*Function)(State&);

class Benchmark;

namespace mini {

struct Options {
    double minTime = 0.2;
    std::string filter = ".";
};
// A local static is built at its first use. Registry() needs this too: BENCHMARK lines register
// during static initialization, whose order between source files is not fixed.
inline Options& Settings() {
    static Options options;
    return options;
}
inline std::vector<Benchmark*>& Registry() {
    static std::vector<Benchmark*> all;
    return all;
}

}  // namespace mini

class Benchmark {
public:
    Benchmark(const char* name, Function function) : m_Name(name), m_pfn(function) {}
    Benchmark* Arg(int64_t value) {
        m_Args.push_back(value);
        return this;
    }
    Benchmark* Threads(int count) {
        m_Threads.push_back(count);
        return this;
    }
    // Changes the name only, since the time is taken from a steady wall clock in either case.
    Benchmark* UseRealTime() {
        m_bRealTime = true;
        return this;
    }
    Benchmark* UseManualTime() {
        m_bManualTime = true;
        return this;
    }
    Benchmark* Iterations(IterationCount count) {
        m_nFixedIterations = count;
        return this;
    }
    Benchmark* Unit(TimeUnit unit) {
        m_Unit = unit;
        return this;
    }
    Benchmark* Repetitions(int count) {
        m_nRepetitions = count;
        return this;
    }

    // Every instance (argument by thread count) that the filter selects.
    void RunAll(BenchmarkReporter& reporter) const {
        // An empty list becomes one default value so that the loops below still run once. Two
        // arguments and two thread counts make four instances.
        const std::vector<int64_t> args = m_Args.empty() ? std::vector<int64_t>{0} : m_Args;
        const std::vector<int> threads = m_Threads.empty() ? std::vector<int>{1} : m_Threads;
        const std::regex filter(mini::Settings().filter);
        for (int64_t arg : args) {
            for (int t : threads) {
                const std::string name = NameOf(arg, t);
                if (!std::regex_search(name, filter)) continue;
                // As there, each run of a repeated benchmark is measured
                // with the iterations that the first run settled on.
                IterationCount iterations = 0;
                for (int r = 0; r < m_nRepetitions; ++r) reporter.ReportRuns({Measure(name, arg, t, iterations)});
            }
        }
    }

private:
    // Only what was set explicitly appears, which is why the member lists are tested and not the
    // defaults of RunAll(). A function f with Arg(64), UseRealTime() and Threads(4) becomes
    // "f/64/real_time/threads:4", the text that the filter searches.
    std::string NameOf(int64_t arg, int threads) const {
        std::string name = m_Name;
        if (!m_Args.empty()) name += "/" + std::to_string(arg);
        if (m_nFixedIterations) name += "/iterations:" + std::to_string(m_nFixedIterations);
        if (m_bManualTime)
            name += "/manual_time";
        else if (m_bRealTime)
            name += "/real_time";
        if (!m_Threads.empty()) name += "/threads:" + std::to_string(threads);
        return name;
    }

    struct Result {
        std::string error;
        double seconds = 0;
        double wall = 0;  // the run's real time, whatever the benchmark reports
        int64_t items = 0;
        std::map<std::string, Counter> counters;
    };

    Result Once(IterationCount iterations, int64_t arg, int threadCount) const {
        mini::Shared shared(threadCount);
        std::vector<double> manual(static_cast<size_t>(threadCount), 0);
        std::map<std::string, Counter> counters;
        // Runs once per thread. Each writes its own slot of manual, and only index 0 touches
        // counters, so neither needs a lock.
        auto body = [&](int index) {
            State state(iterations, arg, index, threadCount, &shared);
            m_pfn(state);
            manual[static_cast<size_t>(index)] = state.ManualTime();
            if (index == 0) counters = state.counters;
        };
        const auto began = std::chrono::steady_clock::now();
        std::vector<std::thread> others;
        for (int i = 1; i < threadCount; ++i) others.emplace_back(body, i);
        // The calling thread serves as thread 0, so a run of one thread starts no others. It must
        // come after the others are started, as it waits for them at the barrier.
        body(0);
        // Nothing shared is read before the joins; the threads also hold references to locals of
        // this function.
        for (auto& th : others) th.join();
        Result result;
        result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        result.error = shared.error;
        result.items = shared.items.load();
        result.counters = counters;
        // Manual time is that of thread 0 alone, not a sum over the threads.
        result.seconds = m_bManualTime ? manual[0] : std::chrono::duration<double>(shared.stop - shared.start).count();
        return result;
    }

    // iterations: 0 to find how many make a run last the minimum time, and
    // then the number found.
    BenchmarkReporter::Run Measure(const std::string& name, int64_t arg, int threadCount,
                                   IterationCount& iterations) const {
        BenchmarkReporter::Run run;
        run.name = name;
        run.time_unit = m_Unit;
        // A count that is fixed or already found gets exactly one run, however short.
        const bool settled = m_nFixedIterations || iterations;
        IterationCount n = m_nFixedIterations ? m_nFixedIterations : (iterations ? iterations : 1);
        Result r;
        for (;;) {
            r = Once(n, arg, threadCount);
            // A benchmark that times only part of each iteration stops
            // growing as well once the whole run has lasted long enough.
            if (!r.error.empty() || settled || r.seconds >= mini::Settings().minTime || n >= 1000000000 ||
                r.wall >= 10 * mini::Settings().minTime)
                break;
            // As Google Benchmark grows it: aim past the minimum, at most
            // tenfold a step.
            const double factor = r.seconds > 0 ? mini::Settings().minTime * 1.4 / r.seconds : 10;
            // With a minimum of 0.2, 100000 iterations in 0.1 s give a factor of 0.28 / 0.1 = 2.8,
            // so 280000 come next.
            const IterationCount next = static_cast<IterationCount>(static_cast<double>(n) * (factor < 10 ? factor : 10));
            // Truncation can leave a small count where it was: 1 iteration of 0.15 s has a factor
            // of about 1.87, which cuts down to 1. Adding one keeps the loop moving.
            n = next > n ? next : n + 1;
        }
        iterations = n;
        run.error_occurred = !r.error.empty();
        run.error_message = r.error;
        run.iterations = n * threadCount;
        run.real_accumulated_time = r.seconds;
        run.counters = r.counters;
        // The rate replaces a counter that the benchmark set under the same name. It is left out
        // if no items were reported or no time was measured.
        if (r.items && r.seconds > 0) run.counters["items_per_second"].value = static_cast<double>(r.items) / r.seconds;
        return run;
    }

    std::string m_Name;
    Function m_pfn;
    std::vector<int64_t> m_Args;
    std::vector<int> m_Threads;
    bool m_bRealTime = false, m_bManualTime = false;
    IterationCount m_nFixedIterations = 0;
    TimeUnit m_Unit = kNanosecond;
    int m_nRepetitions = 1;
};

namespace mini {
inline Benchmark* Register(const char* name, Function function) {
    Registry().push_back(new Benchmark(name, function));
    return Registry().back();
}
}  // namespace mini

namespace internal {
typedef ::benchmark::Benchmark Benchmark;
}
inline Benchmark* RegisterBenchmark(const char* name, Function function) { return mini::Register(name, function); }

// --benchmark_filter=REGEX and --benchmark_min_time=SECONDS are taken; other
// --benchmark_ options of Google Benchmark are passed over with a note.
inline void Initialize(int* argc, char** argv) {
    // Kept arguments move down in place, after the program's name, so argv is left with those that
    // were not for this harness.
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        if (strncmp(a, "--benchmark_filter=", 19) == 0)
            mini::Settings().filter = a + 19;
        else if (strncmp(a, "--benchmark_min_time=", 21) == 0)
            mini::Settings().minTime = atof(a + 21);
        else if (strncmp(a, "--benchmark_", 12) == 0)
            fprintf(stderr, "note: %s is not taken by this harness\n", a);
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
}
inline bool ReportUnrecognizedArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) fprintf(stderr, "unrecognized argument: %s\n", argv[i]);
    return argc > 1;
}
inline void RunSpecifiedBenchmarks(BenchmarkReporter* reporter) {
    for (Benchmark* b : mini::Registry()) b->RunAll(*reporter);
}
inline void Shutdown() {
    for (Benchmark* b : mini::Registry()) delete b;
    // The registry owns the benchmarks; emptying it keeps a second call from deleting them again.
    mini::Registry().clear();
}

}  // namespace benchmark

#define MINIBENCH_CAT2(a, b) a##b
#define MINIBENCH_CAT(a, b) MINIBENCH_CAT2(a, b)
// Ends in an open expression, so that settings can be chained: BENCHMARK(f)->Arg(8)->Threads(4);
#define BENCHMARK(fn) \
    static ::benchmark::Benchmark* MINIBENCH_CAT(minibench_, __LINE__) __attribute__((unused)) = \
        ::benchmark::mini::Register(#fn, fn)

#endif  // BENCH_MINIBENCHMARK_H
