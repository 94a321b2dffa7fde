#include "../FileSystem.h"
#include "Fd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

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

bool ReadFile(const WString& path, std::string* content, std::string* error) {
    // Looked at before it is opened, since opening a device can act on it;
    // O_NONBLOCK keeps a FIFO put in its place meanwhile from blocking the open.
    const std::string problem = WhyNotAFile(path);
    if (!problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    Fd fd(open(ToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        if (error) *error = OpenError(errno);
        return false;
    }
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
    if (content) content->swap(data);
    return true;
}

bool WriteFile(const WString& path, const std::string& content) {
    Fd fd(open(ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RemoveFile(const WString& path) { return unlink(ToUtf8(path).c_str()) == 0; }

std::string WhyNotAFile(const WString& path, bool* exists) {
    struct stat st;
    const bool found = stat(ToUtf8(path).c_str(), &st) == 0;
    const int error = errno;
    if (exists) *exists = found || (error != ENOENT && error != ENOTDIR);
    if (!found) return OpenError(error);
    return S_ISREG(st.st_mode) ? std::string() : NotRegular(st.st_mode);
}

bool IsFile(const WString& path) { return WhyNotAFile(path).empty(); }

bool MakeDirectory(const WString& path) { return mkdir(ToUtf8(path).c_str(), 0755) == 0; }
bool RemoveEmptyDirectory(const WString& path) { return rmdir(ToUtf8(path).c_str()) == 0; }

bool IsAbsolutePath(const WString& path) { return !path.empty() && path[0] == u'/'; }

WString AbsolutePath(const WString& path) {
    if (IsAbsolutePath(path)) return path;
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return path;
    std::string dir(cwd);
    free(cwd);
    if (dir.empty() || dir.back() != '/') dir += '/';
    WString rest = path;
    while (rest.size() >= 2 && rest[0] == u'.' && rest[1] == u'/') rest.erase(0, 2);
    return FromUtf8(dir) + rest;
}

WString DirectoryOf(const WString& path) {
    size_t cut = path.rfind(u'/');
    return cut == WString::npos ? WString() : path.substr(0, cut + 1);
}

WString TempDirectory() {
    const char* dir = getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
    if (d.back() != '/') d += '/';
    return FromUtf8(d);
}

}  // namespace platform
