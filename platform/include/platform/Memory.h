// Memory for large tables read at random, such as hash indexes.
#ifndef PLATFORM_MEMORY_H
#define PLATFORM_MEMORY_H

#include <stddef.h>

#include <new>

namespace platform {

// Bytes for a table, or std::bad_alloc. Where the system has huge pages, a
// table of 2 MB or more is placed on their boundaries and the system is
// asked to back it with them: a look-up at random in a table of megabytes
// then costs no walk of the page tables, whose entries would miss the
// caches as often as the table's own. Smaller tables come from the heap.
void* AllocateTable(size_t bytes);
// What AllocateTable gave, with the same size.
void FreeTable(void* table, size_t bytes) noexcept;

// The same as an allocator, for a std::vector of a table's slots.
template <class T>
struct TableAllocator {
    typedef T value_type;
    TableAllocator() = default;
    template <class U>
    TableAllocator(const TableAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(AllocateTable(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { FreeTable(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const TableAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const TableAllocator<U>&) const noexcept { return false; }
};

}  // namespace platform

#endif  // PLATFORM_MEMORY_H
