/*
 * Creates, writes and removes files and directories through POSIX calls, and works out paths as
 * plain text. Paths stay UTF-16 until the system call, where they become UTF-8, and text that the
 * system gives goes back the other way.
 */
#include "host/FileSystem.h"

#include "platform/FileSystem.h"
#include "linux/Internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace appcore {
namespace host {

using platform::Fd;

bool WriteFile(const WString& path, const std::string& content) {
    // The old content is gone as soon as this succeeds, even if a later write fails. O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    Fd fd(open(ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    size_t done = 0;
    // One write may take only a part: of 10 bytes it may take 4, and the next round then offers 6
    // from offset 4.
    while (done < content.size()) {
        ssize_t n = write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RemoveFile(const WString& path) { return unlink(ToUtf8(path).c_str()) == 0; }

bool MakeDirectory(const WString& path) { return mkdir(ToUtf8(path).c_str(), 0755) == 0; }
bool RemoveEmptyDirectory(const WString& path) { return rmdir(ToUtf8(path).c_str()) == 0; }

bool IsAbsolutePath(const WString& path) { return !path.empty() && path[0] == u'/'; }

WString AbsolutePath(const WString& path) {
    if (IsAbsolutePath(path)) return path;
    // With a null buffer getcwd allocates the string itself, hence the free below.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return path;
    std::string dir(cwd);
    free(cwd);
    if (dir.empty() || dir.back() != '/') dir += '/';
    // Leading "./" pairs are cut, so "././a" in /w gives "/w/a"; a ".." is kept as it is.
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
    // An empty TMPDIR counts as unset, so d.back() has a character to look at.
    std::string d = dir && *dir ? dir : "/tmp";
    if (d.back() != '/') d += '/';
    return FromUtf8(d);
}

}  // namespace host
}  // namespace appcore
