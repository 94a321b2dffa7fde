// POSIX backend: only POSIX code belongs here. Included by platform/Thread.h.
#ifndef PLATFORM_LINUX_THREADID_H
#define PLATFORM_LINUX_THREADID_H

#include <pthread.h>

namespace platform {

// pthread_self reads the thread pointer: inline, it is one instruction.
inline ThreadId CurrentThreadId() { return static_cast<ThreadId>(pthread_self()); }

}  // namespace platform

#endif  // PLATFORM_LINUX_THREADID_H
