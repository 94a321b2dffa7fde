// Identity of the calling thread.
#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

#include <stdint.h>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace platform {

typedef uintptr_t ThreadId;

// Never 0, distinct for every live thread. Every lock asks for it, so it is
// inline where it can be: pthread_self reads the thread pointer, one
// instruction. GetCurrentThreadId is in win/Thread.cpp: no <windows.h> in a
// header.
#if defined(_WIN32)
ThreadId CurrentThreadId();
#else
inline ThreadId CurrentThreadId() { return static_cast<ThreadId>(pthread_self()); }
#endif

// One pointer-sized value per thread, 0 until set; owned by whoever needs
// it, released with it. Get and Set allocate nothing.
class ThreadSlot {
public:
    ThreadSlot();
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    uintptr_t Get() const;
    void Set(uintptr_t value);

private:
    uintptr_t m_Key;
    bool m_bValid;
};

}  // namespace platform

#endif  // PLATFORM_THREAD_H
