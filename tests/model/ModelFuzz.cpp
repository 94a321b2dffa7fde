// libFuzzer's entry point over the generator's choices: the input's bytes
// are the choices, so the fuzzer steers the programs by the coverage they
// reach. A program that tells the core from the model ends the run, with
// its test case on standard error and the input kept by the fuzzer.
#include <stdio.h>
#include <stdlib.h>

#include "model/Runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    model::Choices choices(data, size);
    const model::Program program = model::Generate(choices);
    const model::Outcome outcome = model::RunBoth(program, model::RunOptions());
    if (outcome.Same()) return 0;
    fprintf(stderr, "%s", model::TestCase(program, outcome, 0, "AppCore").c_str());
    abort();
}
