// POSIX backend: an owned file descriptor, closed with its owner. Shared by
// the backend's files; not part of the platform interface.
#ifndef PLATFORM_LINUX_FD_H
#define PLATFORM_LINUX_FD_H

#include <unistd.h>

namespace platform {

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

#endif  // PLATFORM_LINUX_FD_H
