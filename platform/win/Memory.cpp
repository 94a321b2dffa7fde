// Windows backend of the table memory: the heap.
#include "platform/Memory.h"

namespace platform {

// Huge pages on Windows need a privilege that hosts rarely hold: tables
// come from the heap.
void* AllocateTable(size_t bytes) { return ::operator new(bytes); }

void FreeTable(void* table, size_t) noexcept { ::operator delete(table); }

}  // namespace platform
