// Linux backend of the table memory: large tables on transparent huge pages.
#include "platform/Memory.h"

#include <stdint.h>
#include <sys/mman.h>

namespace platform {

namespace {

// The transparent huge page of x86-64 (and of arm64 with 4 KB pages).
const size_t kHugePage = size_t(2) << 20;

size_t Mapped(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* AllocateTable(size_t bytes) {
    if (bytes < kHugePage) return ::operator new(bytes);
    const size_t size = Mapped(bytes);
    if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
    // Mapped with a huge page to spare, so that its boundary can be kept.
    void* const mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t from = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t at = (from + kHugePage - 1) & ~(kHugePage - 1);
    if (at > from) munmap(mapped, at - from);
    munmap(reinterpret_cast<void*>(at + size), from + kHugePage - at);
    // Advice only: where huge pages are off, the table has small ones.
    madvise(reinterpret_cast<void*>(at), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(at);
}

void FreeTable(void* table, size_t bytes) noexcept {
    if (!table) return;
    if (bytes < kHugePage) {
        ::operator delete(table);
        return;
    }
    munmap(table, Mapped(bytes));
}

}  // namespace platform
