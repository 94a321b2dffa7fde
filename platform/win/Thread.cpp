// Windows backend of the per-thread slots.
// Thread slots are TLS indexes. Below 64 the header reads and writes the
// TEB's cell of the index itself, as TlsGetValue and TlsSetValue do.
#include "platform/Thread.h"

#include <stddef.h>
#include <windows.h>
#include <winternl.h>

namespace platform {

static_assert(offsetof(TEB, TlsSlots) == detail::kTebTlsSlots, "the TEB's TLS cells are where the header looks");
static_assert(sizeof(static_cast<TEB*>(nullptr)->TlsSlots) / sizeof(void*) == detail::kTebSlotCount,
              "the TEB holds the first 64 indexes' values");
static_assert(offsetof(NT_TIB, Self) == (sizeof(void*) == 8 ? 0x30 : 0x18), "the TEB's own address is read there");

ThreadSlot::ThreadSlot() : m_Key(::TlsAlloc()), m_bValid(m_Key != TLS_OUT_OF_INDEXES) {}
ThreadSlot::~ThreadSlot() {
    if (m_bValid) ::TlsFree(static_cast<DWORD>(m_Key));
}
uintptr_t ThreadSlot::GetKey() const {
    return m_bValid ? reinterpret_cast<uintptr_t>(::TlsGetValue(static_cast<DWORD>(m_Key))) : 0;
}
void ThreadSlot::SetKey(uintptr_t value) {
    if (m_bValid) ::TlsSetValue(static_cast<DWORD>(m_Key), reinterpret_cast<void*>(value));
}

}  // namespace platform
