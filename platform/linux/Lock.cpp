// POSIX backend: only POSIX code belongs here.
#include "../Lock.h"

#include <pthread.h>

#include <new>

namespace platform {

namespace {
pthread_mutex_t* Mx(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }
}  // namespace

RecursiveLock::RecursiveLock() {
    static_assert(sizeof(pthread_mutex_t) <= sizeof(m_Storage), "storage too small");
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (m_Storage) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}
RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(Mx(m_Storage)); }
void RecursiveLock::Enter() { pthread_mutex_lock(Mx(m_Storage)); }
void RecursiveLock::Leave() { pthread_mutex_unlock(Mx(m_Storage)); }

}  // namespace platform
