// Linux backend of the file checks: whether a path is a regular file, its state, its whole content.
#include "platform/FileSystem.h"
#include "Internal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// Answers questions about a path with stat, and reads a whole file. Each entry point first turns
// the WString path into UTF-8, and a path that cannot be turned counts as a failure. Reasons
// travel as text: an empty string means a regular file, anything else says what is wrong. ReadFile
// asks WhyNotAFile about the path first, then puts the same question to the descriptor it has
// opened.
std::string NotRegular(mode_t mode) {
    const char* what = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something else";
    return std::string("is ") + what + ", not a regular file";
}

std::string OpenError(int error) {
    return error == ENOENT || error == ENOTDIR ? std::string("no such file") : std::string(strerror(error));
}

}  // namespace

// Empty when the path leads to a regular file, through symbolic links too. *exists is false only
// for an unconvertible path, ENOENT or ENOTDIR: after EACCES, say, it is true, as something may be
// there.
std::string WhyNotAFile(const WString& path, bool* exists) {
    std::string file;
    if (!PathToUtf8(path, &file)) {
        if (exists) *exists = false;
        return kUnspellablePath;
    }
    struct stat st;
    const bool found = stat(file.c_str(), &st) == 0;
    const int error = errno;
    if (exists) *exists = found || (error != ENOENT && error != ENOTDIR);
    if (!found) return OpenError(error);
    return S_ISREG(st.st_mode) ? std::string() : NotRegular(st.st_mode);
}

bool FileStateOf(const WString& path, FileState* state, int64_t* settledSeconds) {
    std::string file;
    struct stat st;
    if (!PathToUtf8(path, &file) || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto ns = [](const struct timespec& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    };
    *state = FileState{{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint64_t>(st.st_size), ns(st.st_ctim), ns(st.st_mtim)}};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The later of the two times counts. With a change time of 100, a modification time of 160 and
    // a clock at 163, the file has been settled for 3 seconds; a time ahead of the clock gives 0,
    // not a negative age.
    const time_t last = st.st_ctim.tv_sec > st.st_mtim.tv_sec ? st.st_ctim.tv_sec : st.st_mtim.tv_sec;
    *settledSeconds = now.tv_sec > last ? static_cast<int64_t>(now.tv_sec - last) : 0;
    return true;
}

bool ReadFile(const WString& path, std::string* content, std::string* error) {
    // Looked at before it is opened, since opening a device can act on it;
    // O_NONBLOCK keeps a FIFO put in its place meanwhile from blocking the open.
    const std::string problem = WhyNotAFile(path);
    if (!problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    std::string file;
    if (!PathToUtf8(path, &file)) {
        if (error) *error = kUnspellablePath;
        return false;
    }
    Fd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        if (error) *error = OpenError(errno);
        return false;
    }
    // Asked again of the open descriptor, because the path may lead elsewhere since the first
    // look.
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = NotRegular(st.st_mode);
        return false;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = strerror(errno);
            return false;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    // Handed over only after the end of the file, so a failed read leaves the caller's string as
    // it was.
    if (content) content->swap(data);
    return true;
}

}  // namespace platform
