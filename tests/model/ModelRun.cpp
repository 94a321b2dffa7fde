// The model runner for longer runs: seed after seed until the time is up,
// printing every difference as a test case.
//   model_run [--seconds N] [--from SEED] [--seeds N] [--core BASE] [--one-spelling]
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

int main(int argc, char** argv) {
    double seconds = 60;
    uint64_t from = 1000000, count = 0;
    model::RunOptions options;
    model::GeneratorOptions generator;
    std::string programFile;
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--one-spelling") {
            generator.twoSpellings = false;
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
        // A core that crashes takes this process with it: the seed last
        // written here is the one to look at (--show SEED).
        fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(seed));
        const model::SeedResult r = model::CheckSeed(seed, options, generator);
        ++ran;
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
