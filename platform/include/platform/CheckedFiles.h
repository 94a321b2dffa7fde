// What OpenLibrary may skip reading again: the files that passed its look.
#ifndef PLATFORM_CHECKEDFILES_H
#define PLATFORM_CHECKEDFILES_H

#include <stdint.h>

#include <unordered_map>

#include "platform/FileSystem.h"
#include "platform/Lock.h"
#include "platform/Text.h"

namespace platform {

// The files that passed the look before a load, by path, each with its state
// as it was when it was read: a load of one whose state is still that skips
// reading it again (a plug-in unloaded and loaded anew). A file is
// remembered only once its last change is some seconds old, so that a write
// within the same tick of the file system's clock (2 s on FAT) is never
// taken for no change. Safe from any thread.
class CheckedFiles {
public:
    explicit CheckedFiles(int64_t settleSeconds = 3) : m_nSettle(settleSeconds) {}
    CheckedFiles(const CheckedFiles&) = delete;
    CheckedFiles& operator=(const CheckedFiles&) = delete;

    bool Holds(const WString& path, const FileState& state) {
        MutexGuard guard(m_Lock);
        auto it = m_Files.find(path);
        return it != m_Files.end() && it->second == state;
    }

    // Nothing is remembered when there is no room: the file is read again.
    void Remember(const WString& path, const FileState& state, int64_t settledSeconds) noexcept {
        MutexGuard guard(m_Lock);
        try {
            if (settledSeconds < m_nSettle) {
                m_Files.erase(path);
                return;
            }
            // A catalogue's worth; beyond that they are let go together
            // rather than kept without bound.
            if (m_Files.size() >= kMost && !m_Files.count(path)) m_Files.clear();
            m_Files[path] = state;
        } catch (...) {
        }
    }

    void Forget(const WString& path) noexcept {
        MutexGuard guard(m_Lock);
        m_Files.erase(path);
    }

private:
    enum { kMost = 4096 };

    const int64_t m_nSettle;
    Mutex m_Lock;
    std::unordered_map<WString, FileState> m_Files;
};

}  // namespace platform

#endif  // PLATFORM_CHECKEDFILES_H
