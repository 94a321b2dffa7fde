// What the stress plug-ins call from their entry points: the test's own
// random mix of core operations. Only plain C types cross.
#ifndef TESTS_HARDENING_STRESSOPS_H
#define TESTS_HARDENING_STRESSOPS_H

#include "IAppTypes.h"

#define STRESS_OPS_NAME IAPP_TEXT("stress_ops")

namespace test {

struct IStressOps {
    // Runs a few operations on the core from inside `where`.
    virtual void Act(const char* where) = 0;
};

}  // namespace test

#endif  // TESTS_HARDENING_STRESSOPS_H
