// POSIX backend: only POSIX code belongs here.
#include "../Lock.h"

#include <pthread.h>

#include <new>

namespace platform {

namespace {
pthread_mutex_t* Mx(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }
}  // namespace

// The default type: neither re-entrant nor error-checking, the cheapest to
// take.
Mutex::Mutex() {
    static_assert(sizeof(pthread_mutex_t) <= sizeof(m_Storage), "storage too small");
    pthread_mutex_init(new (m_Storage) pthread_mutex_t, nullptr);
}
Mutex::~Mutex() { pthread_mutex_destroy(Mx(m_Storage)); }
void Mutex::Enter() { pthread_mutex_lock(Mx(m_Storage)); }
void Mutex::Leave() { pthread_mutex_unlock(Mx(m_Storage)); }

}  // namespace platform
