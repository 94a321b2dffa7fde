// Linux backend of writing a whole file: open, write, close. Only the host
// library calls it; in an object of its own, the core module leaves it out.
#include "platform/FileSystem.h"
#include "Internal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool WriteFile(const WString& path, const std::string& content) {
    std::string file;
    if (!PathToUtf8(path, &file)) return false;
    Fd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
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

}  // namespace platform
