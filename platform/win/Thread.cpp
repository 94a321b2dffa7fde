// Thread slots are TLS indexes.
#include "platform/Thread.h"

#include <windows.h>

namespace platform {

// Thread ids are never 0 on Windows.
ThreadId CurrentThreadId() { return static_cast<ThreadId>(::GetCurrentThreadId()); }

ThreadSlot::ThreadSlot() : m_Key(::TlsAlloc()), m_bValid(m_Key != TLS_OUT_OF_INDEXES) {}
ThreadSlot::~ThreadSlot() {
    if (m_bValid) ::TlsFree(static_cast<DWORD>(m_Key));
}
uintptr_t ThreadSlot::Get() const {
    return m_bValid ? reinterpret_cast<uintptr_t>(::TlsGetValue(static_cast<DWORD>(m_Key))) : 0;
}
void ThreadSlot::Set(uintptr_t value) {
    if (m_bValid) ::TlsSetValue(static_cast<DWORD>(m_Key), reinterpret_cast<void*>(value));
}

}  // namespace platform
