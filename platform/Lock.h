// Mutual exclusion, not re-entrant: a slim reader/writer lock taken
// exclusively on Windows, a plain mutex elsewhere. CLock counts re-entry
// itself, so the platform lock is taken once per holder.
#ifndef PLATFORM_LOCK_H
#define PLATFORM_LOCK_H

namespace platform {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Enter();
    void Leave();

private:
    // Holds the native object in place, so that a lock costs no allocation
    // and its construction cannot fail.
    alignas(16) unsigned char m_Storage[64];
};

}  // namespace platform

#endif  // PLATFORM_LOCK_H
