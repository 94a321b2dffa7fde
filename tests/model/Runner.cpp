/*
 * Runs a program against the model and then the real core, and compares the two traces line by
 * line. CheckSeed is the full path: generate from a seed, run both, shrink on a difference and
 * print a test case. The printed test comes back in through RealTrace and Lines, which run the
 * stored program on the core and split the stored model trace. Each run builds its own Interpreter
 * and target, so these share nothing between runs.
 */
#include "model/Runner.h"

#include <sstream>

#include "model/ContractModel.h"
#include "model/RealCore.h"

namespace model {

namespace {

// The model has to predict the platform that the real core is running on in this build.
ContractModel::Options ModelOptions() {
    ContractModel::Options o;
#if defined(_WIN32)
    o.windows = true;
#endif
    return o;
}

// Ends the last line with a newline too; Lines undoes this.
std::string Joined(const Trace& t) {
    std::string s;
    for (const std::string& line : t) s += line + "\n";
    return s;
}

// Each candidate is one change to the program: a host step, a hook, a
// script or one op of a script left out.
bool StillDiffers(const Program& p, const RunOptions& options, int& runs) {
    // Counts the attempt whether or not it helps; one count covers both the model's run and the
    // core's.
    ++runs;
    return !RunBoth(p, options).Same();
}

}  // namespace

std::string Outcome::Difference() const {
    if (!error.empty()) return error;
    size_t i = 0;
    while (i < real.size() && i < model.size() && real[i] == model[i]) ++i;
    std::string s = "line " + std::to_string(i + 1) + ":\n";
    s += "  core:  " + (i < real.size() ? real[i] : std::string("(trace ends)")) + "\n";
    s += "  model: " + (i < model.size() ? model[i] : std::string("(trace ends)")) + "\n";
    return s;
}

Outcome RunBoth(const Program& program, const RunOptions& options, void (*afterModel)(const Trace&)) {
    Outcome out;
    {
        Interpreter interp(program);
        ContractModel model(interp, ModelOptions());
        out.model = interp.Run(model);
    }
    // Called before the core is even loaded, so the expected trace can be saved in case the core
    // brings the process down.
    if (afterModel) afterModel(out.model);
    Interpreter interp(program);
    RealCore real(interp, options.coreBase);
    out.real = interp.Run(real);
    if (!real.Error().empty()) out.error = real.Error();
    return out;
}

Trace RealTrace(const std::string& programText, const std::string& coreBase) {
    Program p;
    std::string error;
    // Failures become trace lines, so the comparison in a test fails with the reason in view.
    if (!ParseProgram(programText, p, &error)) return Trace{"not a program: " + error};
    Interpreter interp(p);
    RealCore real(interp, coreBase);
    Trace t = interp.Run(real);
    if (!real.Error().empty()) t.push_back(real.Error());
    return t;
}

// Skipping empty lines drops the one that the newline after the opening R"( produces.
Trace Lines(const std::string& text) {
    Trace t;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) t.push_back(line);
    return t;
}

// Greedy: a removal is kept when the rest still differs, and passes repeat until one changes
// nothing or the runs are used up. The given program is assumed to differ and is not checked
// first.
Program Shrink(const Program& program, const RunOptions& options, int maxRuns) {
    Program best = program;
    int runs = 0;
    bool changed = true;
    while (changed && runs < maxRuns) {
        changed = false;
        // Host steps, the last first: later steps depend on earlier ones.
        for (size_t i = best.host.size(); i-- > 0 && runs < maxRuns;) {
            // Going down keeps the indices valid: after step 4 of 0 to 4 is dropped, 0 to 3 are
            // still in place.
            Program c = best;
            c.host.erase(c.host.begin() + static_cast<std::ptrdiff_t>(i));
            if (StillDiffers(c, options, runs)) {
                best = c;
                changed = true;
            }
        }
        // Whole hooks, then single scripts, then single ops.
        std::vector<HookKey> keys;
        // The keys are copied because best is reassigned inside the loop, which would invalidate
        // iterators into its map.
        for (const auto& h : best.hooks) keys.push_back(h.first);
        for (const HookKey& key : keys) {
            if (runs >= maxRuns) break;
            Program c = best;
            c.hooks.erase(key);
            if (StillDiffers(c, options, runs)) {
                best = c;
                changed = true;
                continue;
            }
            for (size_t s = best.hooks[key].scripts.size(); s-- > 0 && runs < maxRuns;) {
                // A later script is one that runs later; an earlier one can
                // only be emptied, so that the later ones keep their turn.
                Program d = best;
                std::vector<Script>& scripts = d.hooks[key].scripts;
                // With three scripts, script 2 is popped; if that is kept, script 1 is now the
                // last and can be popped as well, otherwise it can just be emptied. One that is
                // already empty is skipped, so it neither costs a run nor keeps the outer loop
                // going.
                if (s + 1 == scripts.size()) scripts.pop_back();
                else if (!scripts[s].ops.empty() || scripts[s].result != 0) scripts[s] = Script();
                else continue;
                if (StillDiffers(d, options, runs)) {
                    best = d;
                    changed = true;
                }
            }
            if (!best.hooks.count(key)) continue;
            for (size_t s = 0; s < best.hooks[key].scripts.size(); ++s) {
                for (size_t o = best.hooks[key].scripts[s].ops.size(); o-- > 0 && runs < maxRuns;) {
                    Program d = best;
                    std::vector<Op>& ops = d.hooks[key].scripts[s].ops;
                    ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(o));
                    if (StillDiffers(d, options, runs)) {
                        best = d;
                        changed = true;
                    }
                }
            }
        }
    }
    return best;
}

// The model's trace is the expectation, so the case fails for as long as the core departs from it.
std::string TestCase(const Program& program, const Outcome& outcome, uint64_t seed, const std::string& coreBase) {
    std::ostringstream s;
    s << "// The core and the model differ (seed " << seed << ", core module " << coreBase << "), at\n";
    std::istringstream diff(outcome.Difference());
    std::string line;
    while (std::getline(diff, line)) s << "//   " << line << "\n";
    s << "TEST(ModelCase, Seed" << seed << ") {\n";
    s << "    const char* program = R\"(\n" << FormatProgram(program) << ")\";\n";
    s << "    EXPECT_EQ(model::RealTrace(program";
    // Left out when it equals RealTrace's default argument.
    if (coreBase != "AppCore") s << ", \"" << coreBase << "\"";
    s << "), model::Lines(R\"(\n" << Joined(outcome.model) << ")\"));\n";
    s << "}\n";
    return s.str();
}

SeedResult CheckSeed(uint64_t seed, const RunOptions& options, const GeneratorOptions& generator, bool shrink) {
    Choices choices(seed);
    const Program p = Generate(choices, generator);
    SeedResult result;
    Outcome outcome = RunBoth(p, options);
    if (outcome.Same()) return result;
    result.differs = true;
    Program small = p;
    // An outcome with an error is reported unshrunk, as there is no difference between traces to
    // preserve.
    if (shrink && outcome.error.empty()) {
        small = Shrink(p, options);
        // Run again so that the report shows the traces of the small program, not of the generated
        // one.
        outcome = RunBoth(small, options);
    }
    result.report = TestCase(small, outcome, seed, options.coreBase);
    return result;
}

}  // namespace model
