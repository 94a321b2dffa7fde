// Windows backend: only Win32 code belongs here.
#include "../Lock.h"

#include <windows.h>

#include <new>

namespace platform {


namespace {
CRITICAL_SECTION* Cs(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

RecursiveLock::RecursiveLock() {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(m_Storage), "storage too small");
    InitializeCriticalSection(new (m_Storage) CRITICAL_SECTION);
}
RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Cs(m_Storage)); }
void RecursiveLock::Enter() { EnterCriticalSection(Cs(m_Storage)); }
void RecursiveLock::Leave() { LeaveCriticalSection(Cs(m_Storage)); }

}  // namespace platform
