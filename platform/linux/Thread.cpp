// POSIX backend: only POSIX code belongs here.
#include "../Thread.h"

#include <pthread.h>

namespace platform {

// pthread_self reads the thread pointer: no system call.
ThreadId CurrentThreadId() { return static_cast<ThreadId>(pthread_self()); }

}  // namespace platform
