/*
 * Exports the scaling function: on Windows the macro must precede the header.
 */
#define DEPS_HELPER_BUILDING
#include "DepsHelper.h"

int32_t DepsHelper_Scale(int32_t value) { return 7 * value + 1; }
