// Linux backends' shared helpers: an owned file descriptor.
// What the Linux backends share, the platform's and the host library's: an
// owned file descriptor. Not part of any interface.
#ifndef PLATFORM_LINUX_INTERNAL_H
#define PLATFORM_LINUX_INTERNAL_H

#include <unistd.h>

namespace platform {

// A file descriptor, closed with its owner.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_INTERNAL_H
