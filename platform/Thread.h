// Identity of the calling thread.
#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

#include <stdint.h>

namespace platform {

typedef uintptr_t ThreadId;

// Never 0, distinct for every live thread; cheap enough for every lock.
ThreadId CurrentThreadId();

}  // namespace platform

#endif  // PLATFORM_THREAD_H
