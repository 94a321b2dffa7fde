// Windows backend: only Win32 code belongs here.
#include "../Lock.h"

#include <windows.h>

#include <new>

namespace platform {

namespace {
SRWLOCK* Srw(unsigned char* storage) { return reinterpret_cast<SRWLOCK*>(storage); }
}  // namespace

// A slim lock needs no clean-up and is one interlocked operation each way
// when nobody waits.
Mutex::Mutex() {
    static_assert(sizeof(SRWLOCK) <= sizeof(m_Storage), "storage too small");
    InitializeSRWLock(new (m_Storage) SRWLOCK);
}
Mutex::~Mutex() {}
void Mutex::Enter() { AcquireSRWLockExclusive(Srw(m_Storage)); }
void Mutex::Leave() { ReleaseSRWLockExclusive(Srw(m_Storage)); }

}  // namespace platform
