// The model runner for longer runs: seed after seed until the time is up,
// printing every difference as a test case.
//   model_run [--seconds N] [--from SEED] [--seeds N] [--core BASE] [--one-spelling] [--isolate]
//     --isolate runs each seed in a child process of its own, so that a core
//     that crashes ends that seed only
//   model_run --program FILE     runs one program and prints both traces
//   model_run --show SEED         the same for the program of a seed
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "model/Runner.h"
#include "platform/DynamicLibrary.h"
#include "host/Process.h"

namespace {

// One seed in a child process: 0 the same, 1 a difference (its report in
// *report), anything else the child's end.
int RunIsolated(uint64_t seed, const model::RunOptions& options, const model::GeneratorOptions& generator,
                std::string* report) {
#if defined(_WIN32)
    const char* self = "model_run.exe";
#else
    const char* self = "model_run";
#endif
    std::vector<std::string> args{"--seeds", "1", "--from", std::to_string(seed), "--core", options.coreBase};
    if (!generator.twoSpellings) args.push_back("--one-spelling");
    appcore::host::ProcessOutput out;
    std::string error;
    if (!appcore::host::RunProcess(platform::ExecutableDirectory() + platform::FromUtf8(self), args, &out, &error,
                              120000)) {
        *report = "// seed " + std::to_string(seed) + ": model_run could not start itself: " + error + "\n";
        return 2;
    }
    if (out.exitCode == 0 && !out.timedOut) return 0;
    // Its report, without its summary line.
    std::istringstream lines(out.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 11, "model_run: ") != 0) *report += line + "\n";
    if (out.exitCode == 1 && !out.timedOut) return 1;
    *report += "// seed " + std::to_string(seed) + ": the process ended " +
               (out.timedOut ? std::string("after two minutes") : "with exit code " + std::to_string(out.exitCode)) +
               " (model_run --show " + std::to_string(seed) + " shows what the model expects)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    uint64_t from = 1000000, count = 0;
    model::RunOptions options;
    model::GeneratorOptions generator;
    std::string programFile;
    bool show = false;
    bool isolate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--one-spelling") {
            generator.twoSpellings = false;
            continue;
        }
        if (arg == "--isolate") {
            isolate = true;
            continue;
        }
        if (!value) {
            fprintf(stderr, "model_run: %s needs a value, or is unknown\n", arg.c_str());
            return 2;
        }
        ++i;
        if (arg == "--seconds") seconds = atof(value);
        else if (arg == "--from") from = strtoull(value, nullptr, 10);
        else if (arg == "--seeds") count = strtoull(value, nullptr, 10);
        else if (arg == "--core") options.coreBase = value;
        else if (arg == "--program") programFile = value;
        else if (arg == "--show") {
            from = strtoull(value, nullptr, 10);
            show = true;
        }
        else {
            fprintf(stderr, "model_run: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (!programFile.empty() || show) {
        model::Program p;
        if (show) {
            model::Choices choices(from);
            p = model::Generate(choices, generator);
        } else {
            std::ifstream in(programFile);
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            if (!model::ParseProgram(text.str(), p, &error)) {
                fprintf(stderr, "model_run: %s: %s\n", programFile.c_str(), error.c_str());
                return 2;
            }
        }
        printf("== program\n%s", model::FormatProgram(p).c_str());
        // The model first: a core that crashes leaves what it should have done.
        const model::Outcome o = model::RunBoth(p, options, [](const model::Trace& modelTrace) {
            printf("== model\n");
            for (const std::string& line : modelTrace) printf("%s\n", line.c_str());
            fflush(stdout);
        });
        printf("== core\n");
        for (const std::string& line : o.real) printf("%s\n", line.c_str());
        if (!o.Same()) printf("== they differ at %s", o.Difference().c_str());
        return o.Same() ? 0 : 1;
    }
    const auto start = std::chrono::steady_clock::now();
    uint64_t ran = 0, differing = 0;
    for (uint64_t seed = from;; ++seed) {
        if (count && ran >= count) break;
        if (!count && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
        ++ran;
        if (isolate) {
            std::string report;
            if (RunIsolated(seed, options, generator, &report) != 0) {
                ++differing;
                printf("%s\n", report.c_str());
                fflush(stdout);
            }
            continue;
        }
        // A core that crashes takes this process with it: the seed last
        // written here is the one to look at (--show SEED).
        fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(seed));
        const model::SeedResult r = model::CheckSeed(seed, options, generator);
        if (r.differs) {
            ++differing;
            printf("%s\n", r.report.c_str());
            fflush(stdout);
        }
    }
    printf("model_run: %llu programs from seed %llu, %llu differing, on %s\n", static_cast<unsigned long long>(ran),
           static_cast<unsigned long long>(from), static_cast<unsigned long long>(differing),
           options.coreBase.c_str());
    return differing ? 1 : 0;
}
