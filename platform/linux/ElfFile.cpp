// POSIX backend: a library's open file read for the ELF reader's look
// before the loader is given it. The look itself, and its rule, is the ELF
// reader's (ElfReader.cpp); only the reading of the file is POSIX code.
#include "ElfFile.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace platform {

namespace {

class FdSource : public ElfSource {
public:
    explicit FdSource(int fd) : m_fd(fd) {}

    bool Read(uint64_t offset, void* buffer, size_t size, std::string* error) override {
        char* p = static_cast<char*>(buffer);
        while (size > 0) {
            const ssize_t n = pread(m_fd, p, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *error = n < 0 ? std::string("cannot be read: ") + strerror(errno)
                               : std::string("the file shrank while it was read");
                return false;
            }
            p += n;
            size -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
        return true;
    }

private:
    int m_fd;
};

}  // namespace

ElfFile ReadElfFile(int fd, uint64_t size) {
    FdSource source(fd);
    return ReadElfFile(source, size, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
}

std::string CheckElfFile(int fd, uint64_t size) { return ReadElfFile(fd, size).problem; }

}  // namespace platform
