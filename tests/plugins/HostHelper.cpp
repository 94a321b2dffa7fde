/*
 * Exports a constant offset: on Windows the macro must precede the header.
 */
#define HOST_HELPER_BUILDING
#include "HostHelper.h"

int32_t HostHelper_Offset(void) { return 100; }
