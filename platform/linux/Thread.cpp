// Linux backend of the per-thread slots.
// Thread slots are cells of the module's static TLS while there are free
// ones, pthread keys after that.
#include "platform/Thread.h"

#include <pthread.h>

#include <atomic>

namespace platform {

namespace detail {
// Gives each ThreadSlot its per-thread storage. The constructor claims a cell of this array by
// setting its bit in g_CellsTaken, and creates a pthread key only when no bit is free; the
// destructor gives back whichever it got. GetKey and SetKey serve the key case alone.
__thread SlotCell t_SlotCells[kSlotCells] __attribute__((tls_model("initial-exec")));
}  // namespace detail

namespace {
static_assert(detail::kSlotCells <= 32, "one bit per cell");
std::atomic<uint32_t> g_CellsTaken{0};
std::atomic<uintptr_t> g_LastOwner{0};

// With taken at binary 1011 the scan stops at cell 2 and tries to store 1111. A failed exchange
// reloads taken, so the scan starts over.
int TakeCell() {
    uint32_t taken = g_CellsTaken.load(std::memory_order_relaxed);
    for (;;) {
        int cell = 0;
        while (cell < detail::kSlotCells && (taken & (1u << cell))) ++cell;
        if (cell == detail::kSlotCells) return -1;
        if (g_CellsTaken.compare_exchange_weak(taken, taken | (1u << cell), std::memory_order_relaxed)) return cell;
    }
}
}  // namespace

ThreadSlot::ThreadSlot()
    : m_nCell(TakeCell()), m_Owner(g_LastOwner.fetch_add(1, std::memory_order_relaxed) + 1), m_Key(0),
      m_bValid(false) {
    if (m_nCell >= 0) return;
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) == 0) {
        m_Key = static_cast<uintptr_t>(key);
        m_bValid = true;
    }
}
ThreadSlot::~ThreadSlot() {
    // Only the bit is cleared, not the threads' cells; the next slot there has another m_Owner.
    if (m_nCell >= 0)
        g_CellsTaken.fetch_and(~(1u << m_nCell), std::memory_order_relaxed);
    else if (m_bValid)
        pthread_key_delete(static_cast<pthread_key_t>(m_Key));
}
uintptr_t ThreadSlot::GetKey() const {
    return m_bValid ? reinterpret_cast<uintptr_t>(pthread_getspecific(static_cast<pthread_key_t>(m_Key))) : 0;
}
void ThreadSlot::SetKey(uintptr_t value) {
    if (m_bValid) pthread_setspecific(static_cast<pthread_key_t>(m_Key), reinterpret_cast<void*>(value));
}

}  // namespace platform
