// Identity of the calling thread.
#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

#include <stdint.h>

namespace platform {

typedef uintptr_t ThreadId;

}  // namespace platform

// ThreadId CurrentThreadId(): never 0, distinct for every live thread. Every
// lock asks for it, so each platform declares it in a header of its own,
// inline where it can be: ThreadId.h in the platform's folder, which the
// build puts on the include path.
#include "ThreadId.h"

namespace platform {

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
