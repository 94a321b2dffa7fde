// A global allocator that fails on demand, and its controls. On Linux it is
// linked into the test program, whose definitions come first in the
// process's symbol look-up and so serve the core module too. On Windows every
// module has an allocator of its own, so it is linked into a variant of the
// core module, AppCoreFaults, which exports the controls beside the core's
// two functions.
#include "hardening/FaultAllocator.h"

#include <stdlib.h>
#if defined(_WIN32)
#include <malloc.h>
#endif

#include <new>

namespace {
// Armed only around one call on the test's thread: the allocation that
// brings the countdown to zero fails.
thread_local long t_Countdown = 0;
thread_local bool t_Armed = false;
thread_local bool t_Injected = false;
thread_local long t_Allocations = 0;

void CountDown() {
    if (!t_Armed) return;
    ++t_Allocations;
    if (--t_Countdown == 0) {
        t_Injected = true;
        throw std::bad_alloc();
    }
}

void* Allocate(size_t size) {
    CountDown();
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// For types aligned beyond what malloc gives.
void* AllocateAligned(size_t size, std::align_val_t alignment) {
    CountDown();
    const size_t align = static_cast<size_t>(alignment);
#if defined(_WIN32)
    if (void* p = _aligned_malloc(size ? size : 1, align)) return p;
#else
    void* p = nullptr;
    if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size ? size : 1) == 0) return p;
#endif
    throw std::bad_alloc();
}

void FreeAligned(void* p) {
#if defined(_WIN32)
    _aligned_free(p);
#else
    free(p);
#endif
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
REPLACED void* operator new(size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
REPLACED void* operator new[](size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
REPLACED void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
REPLACED void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
REPLACED void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
REPLACED void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
REPLACED void operator delete(void* p, size_t, std::align_val_t) noexcept { FreeAligned(p); }
REPLACED void operator delete[](void* p, size_t, std::align_val_t) noexcept { FreeAligned(p); }
