// Thread slots are pthread keys.
#include "platform/Thread.h"

#include <pthread.h>

namespace platform {

ThreadSlot::ThreadSlot() : m_Key(0), m_bValid(false) {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) == 0) {
        m_Key = static_cast<uintptr_t>(key);
        m_bValid = true;
    }
}
ThreadSlot::~ThreadSlot() {
    if (m_bValid) pthread_key_delete(static_cast<pthread_key_t>(m_Key));
}
uintptr_t ThreadSlot::Get() const {
    return m_bValid ? reinterpret_cast<uintptr_t>(pthread_getspecific(static_cast<pthread_key_t>(m_Key))) : 0;
}
void ThreadSlot::Set(uintptr_t value) {
    if (m_bValid) pthread_setspecific(static_cast<pthread_key_t>(m_Key), reinterpret_cast<void*>(value));
}

}  // namespace platform
