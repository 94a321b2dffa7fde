// A global allocator that fails on demand, and its controls. On Linux it is
// linked into the test program, whose definitions come first in the
// process's symbol look-up and so serve the core module too. On Windows every
// module has an allocator of its own, so it is linked into a variant of the
// core module, AppCoreFaults, which exports the controls beside the core's
// two functions.
#include "hardening/FaultAllocator.h"

#include <stdlib.h>

#include <new>

namespace {
// Armed only around one call on the test's thread: the allocation that
// brings the countdown to zero fails.
thread_local long t_Countdown = 0;
thread_local bool t_Armed = false;
thread_local bool t_Injected = false;
thread_local long t_Allocations = 0;

void* Allocate(size_t size) {
    if (t_Armed) {
        ++t_Allocations;
        if (--t_Countdown == 0) {
            t_Injected = true;
            throw std::bad_alloc();
        }
    }
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

FAULT_API void IAPP_CDECL Fault_Arm(long nth) {
    t_Countdown = nth;
    t_Injected = false;
    t_Allocations = 0;
    t_Armed = true;
}

FAULT_API int32_t IAPP_CDECL Fault_Disarm() {
    t_Armed = false;
    return t_Injected ? 1 : 0;
}

FAULT_API long IAPP_CDECL Fault_Allocations() { return t_Allocations; }

#if defined(_WIN32)
#define REPLACED
#else
#define REPLACED __attribute__((visibility("default")))
#endif
REPLACED void* operator new(size_t size) { return Allocate(size); }
REPLACED void* operator new[](size_t size) { return Allocate(size); }
REPLACED void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
REPLACED void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
REPLACED void operator delete(void* p) noexcept { free(p); }
REPLACED void operator delete[](void* p) noexcept { free(p); }
REPLACED void operator delete(void* p, size_t) noexcept { free(p); }
REPLACED void operator delete[](void* p, size_t) noexcept { free(p); }
