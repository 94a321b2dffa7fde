// The system loader alone, in a child process: see BareLoad.h.
#include "support/BareLoad.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace test {

namespace {

// The child's exit codes: none that a sanitizer's report or a crash gives.
enum : int { kLoadsCode = 70, kNoStartupCode, kRefusedCode, kDamagedCode };

// The mappings of files that the process had: address range, permissions
// and file, one line each.
std::vector<std::string> FileMappings() {
    std::vector<std::string> lines;
    FILE* f = fopen("/proc/self/maps", "r");
    if (!f) return lines;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        const char* path = strchr(line, '/');
        if (path) lines.push_back(line);
    }
    fclose(f);
    return lines;
}

void Tell(int fd, const std::string& text) {
    if (write(fd, text.data(), text.size()) < 0) _exit(1);
}

[[noreturn]] void Child(const std::string& path, int fd, const char* symbol) {
    // A crash shows as the signal, not as a handler's report.
    signal(SIGSEGV, SIG_DFL);
    signal(SIGBUS, SIG_DFL);
    signal(SIGILL, SIG_DFL);
    signal(SIGFPE, SIG_DFL);
    const std::vector<std::string> before = FileMappings();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        Tell(fd, why ? why : "");
    }
    const bool startup = h && dlsym(h, "Dll_Startup");
    if (h && symbol) dlsym(h, symbol);
    // Every mapping of another file is still there, as it was.
    std::vector<std::string> after = FileMappings();
    std::sort(after.begin(), after.end());
    for (const std::string& line : before) {
        if (!std::binary_search(after.begin(), after.end(), line)) {
            Tell(fd, "changed: " + line);
            _exit(kDamagedCode);
        }
    }
    // And its termination functions run as the loader lets it go.
    if (h) dlclose(h);
    _exit(!h ? kRefusedCode : startup ? kLoadsCode : kNoStartupCode);
}

}  // namespace

Bare BareLoad(const std::string& path, std::string* detail, int seconds, const char* symbol) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Bare::kCrashed;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Child(path, fds[1], symbol);
    }
    close(fds[1]);
    std::string said;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool hung = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready > 0) {
            char buffer[512];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;  // the child is gone
            said.append(buffer, size_t(n));
            continue;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= seconds) {
            hung = true;
            kill(child, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Bare result = Bare::kCrashed;
    if (hung) {
        result = Bare::kHung;
    } else if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
            case kLoadsCode: result = Bare::kLoads; break;
            case kNoStartupCode: result = Bare::kNoStartup; break;
            case kRefusedCode: result = Bare::kRefused; break;
            case kDamagedCode: result = Bare::kDamaged; break;
            default: said = "exit status " + std::to_string(WEXITSTATUS(status)); break;
        }
    } else if (WIFSIGNALED(status)) {
        said = std::string("signal ") + strsignal(WTERMSIG(status));
    }
    if (detail) *detail = said;
    return result;
}

const char* BareName(Bare b) {
    switch (b) {
        case Bare::kLoads: return "loads";
        case Bare::kNoStartup: return "loads, without Dll_Startup";
        case Bare::kRefused: return "refused by the loader";
        case Bare::kDamaged: return "damages other mappings";
        case Bare::kCrashed: return "crashes";
        case Bare::kHung: return "hangs";
    }
    return "?";
}

}  // namespace test
