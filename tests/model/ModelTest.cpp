// The real core against the model of its contract, on the seeds of the test
// run; the same runner against core modules built with a deliberate fault,
// which it must find; and the program text that its reports are written in.
#include <gtest/gtest.h>

#include "model/Runner.h"

namespace model {
namespace {

// Seeds per test, and tests per tree (MODEL_SEED_BLOCKS, set by the build):
// fewer where every load of a module costs more (Wine, the sanitizers).
constexpr uint64_t kSeedsPerBlock = 20;

class ModelSeeds : public ::testing::TestWithParam<int> {};

TEST_P(ModelSeeds, TheCoreDoesWhatTheModelSays) {
    const uint64_t first = 1 + static_cast<uint64_t>(GetParam()) * kSeedsPerBlock;
    int differences = 0;
    for (uint64_t seed = first; seed < first + kSeedsPerBlock && differences < 2; ++seed) {
        const SeedResult r = CheckSeed(seed, RunOptions(), GeneratorOptions());
        if (!r.differs) continue;
        ++differences;
        ADD_FAILURE() << r.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ModelSeeds, ::testing::Range(0, MODEL_SEED_BLOCKS));

// A core module with a fault: some seed of the test run must tell it from
// the model, and the shrunk case must read back as a program that still
// does.
struct Fault {
    const char* core;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.core; }

class ModelFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(ModelFaults, TheSeedsFindTheFault) {
    RunOptions options;
    options.coreBase = GetParam().core;
    const GeneratorOptions g;
    const uint64_t seeds = kSeedsPerBlock * MODEL_SEED_BLOCKS;
    uint64_t found = 0;
    for (uint64_t seed = 1; seed <= seeds && !found; ++seed)
        if (CheckSeed(seed, options, g, false).differs) found = seed;
    ASSERT_NE(found, 0u) << "no seed of " << seeds << " found the fault of " << options.coreBase;

    Choices choices(found);
    const Program small = Shrink(Generate(choices, g), options);
    const Outcome outcome = RunBoth(small, options);
    EXPECT_FALSE(outcome.Same());
    const std::string report = TestCase(small, outcome, found, options.coreBase);
    const size_t begin = report.find("R\"(\n") + 4;
    Program reread;
    std::string error;
    ASSERT_TRUE(ParseProgram(report.substr(begin, report.find(")\"", begin) - begin), reread, &error)) << error;
    EXPECT_EQ(FormatProgram(reread), FormatProgram(small));
    EXPECT_LE(small.Size(), 12u) << report;
    EXPECT_EQ(RealTrace(FormatProgram(small), options.coreBase), outcome.real) << report;
    std::cout << report;
}

INSTANTIATE_TEST_SUITE_P(Cores, ModelFaults, ::testing::ValuesIn(std::vector<Fault>{MODEL_FAULTS}),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.core); });

// Programs on which the model was once wrong, each shrunk as the runner
// found it: the real core and the model agree on them.
const char* const kFoundCases[] = {
    // A load of the same file from a listener of the sweep's announcements
    // takes a reference of its own: the image stays.
    "host: subscribe 3 HL0\n"
    "host: load b\n"
    "startup b #0 -> 1: register \"n0\" own1\n"
    "startup c #0 -> 0: load b'\n"
    "listener HL0 on 2 #0: load c\n",
    // What a plug-in registers after it let itself go, while its image waits
    // to be unmapped, goes with the image.
    "host: subscribe 2 HL0\n"
    "host: load b\n"
    "host: fire 5 2 1 order 1\n"
    "host: query \"n0\"\n"
    "startup b #0 -> 0: subscribe 5 b.L0\n"
    "listener b.L0 on 5 #0: unload b; register \"n0\" own0\n",
    // And so does a listener of the image that a host's listener subscribed
    // after the unload: the next fire must not reach it.
    "host: subscribe 0 HL0\n"
    "host: load a\n"
    "host: fire 5 0 0 order 1\n"
    "host: fire 6 0 0 order 1\n"
    "listener HL0 on 5 #0: unload a; subscribe 1 a.L0\n",
    // The image is still mapped while what was left in it is announced: a
    // listener may name the plug-in's objects then (seed 1001301).
    "host: load b\n"
    "host: load b'\n"
    "host: destroy\n"
    "startup a #0 -> 0: subscribe 0 HL1\n"
    "startup b #0 -> 0: register \"n0\" own0\n"
    "shutdown b #1: load a'\n"
    "listener HL1 on 2 #0: unsubscribe b.L1\n",
    // A listener of that announcement that loads the file under its other
    // path starts a new life in the image, whose entry and listener stay.
    "host: load b\n"
    "host: subscribe 0 HL1\n"
    "host: unload b\n"
    "host: query \"n1\"\n"
    "host: fire 9 0 0 order 1\n"
    "startup b #0 -> 0: register \"n0\" own0\n"
    "startup b #1 -> 0: register \"n1\" own0; subscribe 2 b.L0\n"
    "listener HL1 on 2 #0: load b'\n",
};

// Two libraries whose unmapping a destroy from inside a Dll_Startup put
// off, and one of them registered again meanwhile (seed 32001061): they
// leave in the order they were let go, a before b, each whole; the sweep of
// a, which withdraws what it registered, frees nothing of b's in between.
TEST(ModelCases, DeferredFreesLeaveInTheOrderTheyWereLetGo) {
    const char* program = R"(
host: load b'
host: load a'
host: subscribe 4 a.L1
host: load c'
startup c #0 -> 0: fire 5 2 1 order 0
listener a.L1 on 5 #0: destroy; register "n0" own0
)";
    const Trace expected = Lines(R"(
host: load b'
  b: Dll_Startup -> 0
  -> 0
host: load a'
  a: Dll_Startup -> 0
  -> 0
host: subscribe 4 a.L1 -> 0
host: load c'
  c: Dll_Startup
    c: fire 5 2 1 order 0
      a.L1 hears 5 (2, 1)
        a: destroy
          a.L1 hears 0 (0, 0)
          a: Dll_Shutdown
          b: Dll_Shutdown
          -> done
        a: register "n0" own0 -> h0
      -> 0
    -> 0
  a unloaded
  b unloaded
  -> 0
)");
    // Up to the host's unload of the core, whose end differs on Windows,
    // where c's hold keeps the core until the destroy after it.
    auto upToTheUnload = [&](Trace t) {
        if (t.size() > expected.size()) t.resize(expected.size());
        return t;
    };
    EXPECT_EQ(upToTheUnload(RealTrace(program)), expected);
    Program p;
    std::string error;
    ASSERT_TRUE(ParseProgram(program, p, &error)) << error;
    const Outcome o = RunBoth(p, RunOptions());
    EXPECT_EQ(upToTheUnload(o.model), expected);
    EXPECT_TRUE(o.Same()) << o.Difference();
}

TEST(ModelCases, TheCoreAndTheModelAgree) {
    for (const char* text : kFoundCases) {
        Program p;
        std::string error;
        ASSERT_TRUE(ParseProgram(text, p, &error)) << error;
        const Outcome o = RunBoth(p, RunOptions());
        EXPECT_TRUE(o.Same()) << text << o.Difference();
    }
}

// Every generated program prints as text that reads back the same.
TEST(ModelProgram, TextReadsBackTheSame) {
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        Choices choices(seed);
        const Program p = Generate(choices);
        Program q;
        std::string error;
        ASSERT_TRUE(ParseProgram(FormatProgram(p), q, &error)) << "seed " << seed << ": " << error;
        EXPECT_EQ(FormatProgram(q), FormatProgram(p)) << "seed " << seed;
    }
    Program bad;
    std::string error;
    EXPECT_FALSE(ParseProgram("host: load z\n", bad, &error));
    EXPECT_NE(error.find("unknown path z"), std::string::npos) << error;
}

}  // namespace
}  // namespace model
