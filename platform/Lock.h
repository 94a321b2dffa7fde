// Re-entrant lock: a critical section on Windows, a recursive mutex elsewhere.
#ifndef PLATFORM_LOCK_H
#define PLATFORM_LOCK_H

namespace platform {

class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Enter();
    void Leave();

private:
    // Holds the native object in place, so that a lock costs no allocation
    // and its construction cannot fail.
    alignas(16) unsigned char m_Storage[64];
};

}  // namespace platform

#endif  // PLATFORM_LOCK_H
