// Controls of the allocator that fails on demand (FaultAllocator.cpp). They
// act on the calling thread's allocations only.
#ifndef TESTS_HARDENING_FAULTALLOCATOR_H
#define TESTS_HARDENING_FAULTALLOCATOR_H

#include "IAppTypes.h"

#if defined(_WIN32)
#define FAULT_API IAPP_EXPORT
#else
#define FAULT_API extern "C"
#endif

// The nth allocation from now fails with std::bad_alloc; 0 only counts.
FAULT_API void IAPP_CDECL Fault_Arm(long nth);
// Ends the arming: 1 when the failure was injected, else 0.
FAULT_API int32_t IAPP_CDECL Fault_Disarm();
// Allocations since Fault_Arm.
FAULT_API long IAPP_CDECL Fault_Allocations();

typedef void(IAPP_CDECL* FaultArmFn)(long nth);
typedef int32_t(IAPP_CDECL* FaultDisarmFn)();
typedef long(IAPP_CDECL* FaultAllocationsFn)();

#endif  // TESTS_HARDENING_FAULTALLOCATOR_H
