// CLock: the one lock class of the core, re-entrant for its holder.
// CAutoLock: takes a CLock for a scope and releases it on every way out.
#ifndef CORE_LOCK_H
#define CORE_LOCK_H

#include "platform/Lock.h"

namespace IAPP_interface {

class CLock {
public:
    CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock() { m_Lock.Enter(); }
    void Unlock() { m_Lock.Leave(); }

private:
    platform::RecursiveLock m_Lock;
};

class CAutoLock {
public:
    explicit CAutoLock(CLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~CAutoLock() { m_Lock.Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CLock& m_Lock;
};

}  // namespace IAPP_interface

#endif  // CORE_LOCK_H
