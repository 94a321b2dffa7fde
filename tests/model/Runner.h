// Runs programs against the real core and the model, compares their traces,
// shrinks a program that tells them apart and writes it as a test case.
#ifndef TESTS_MODEL_RUNNER_H
#define TESTS_MODEL_RUNNER_H

#include <stdint.h>

#include <string>

#include "model/Interpreter.h"
#include "model/Program.h"

namespace model {

struct RunOptions {
    // The core module's base name beside the executable: "AppCore", or a
    // test-only variant built with a deliberate fault.
    std::string coreBase = "AppCore";
};

struct Outcome {
    Trace real;
    Trace model;
    std::string error;  // the real core could not be run at all
    bool Same() const { return error.empty() && real == model; }
    // The first line where they part, as text.
    std::string Difference() const;
};

// afterModel, when given, sees the model's trace before the core runs.
Outcome RunBoth(const Program& program, const RunOptions& options, void (*afterModel)(const Trace&) = nullptr);
// The real core's trace, for tests written from a shrunk case.
Trace RealTrace(const std::string& programText, const std::string& coreBase = "AppCore");
// The lines of a trace written out as text, one a line.
Trace Lines(const std::string& text);

// A smaller program that still tells the two apart; at most maxRuns runs.
Program Shrink(const Program& program, const RunOptions& options, int maxRuns = 300);
// A ready GoogleTest case: the program, and the model's trace as the
// expectation.
std::string TestCase(const Program& program, const Outcome& outcome, uint64_t seed, const std::string& coreBase);

struct SeedResult {
    bool differs = false;
    std::string report;  // the shrunk case, when it differs
};
SeedResult CheckSeed(uint64_t seed, const RunOptions& options, const GeneratorOptions& generator,
                     bool shrink = true);

}  // namespace model

#endif  // TESTS_MODEL_RUNNER_H
