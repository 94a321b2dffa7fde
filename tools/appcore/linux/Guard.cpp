// POSIX side of appcore's guard.
#include "../Guard.h"

#include <dlfcn.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace appcore {

void GuardChildProcess() {
    // The default action kills the child by the signal, which the parent
    // reads from its exit status; a sanitizer's handler would exit with 1
    // instead, and hide what happened.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

void ExitNow(int code) { _exit(code); }

std::string DescribeEnd(int exitCode, std::string* how) {
    if (exitCode <= 128 || exitCode > 128 + 64) {
        *how = "exited";
        return "exit code " + std::to_string(exitCode);
    }
    const int sig = exitCode - 128;
    *how = sig == SIGABRT ? "aborted" : sig == SIGKILL || sig == SIGTERM ? "killed" : "crashed";
    const char* name = sig == SIGSEGV   ? "SIGSEGV"
                       : sig == SIGBUS  ? "SIGBUS"
                       : sig == SIGILL  ? "SIGILL"
                       : sig == SIGFPE  ? "SIGFPE"
                       : sig == SIGABRT ? "SIGABRT"
                       : sig == SIGTRAP ? "SIGTRAP"
                       : sig == SIGKILL ? "SIGKILL"
                       : sig == SIGTERM ? "SIGTERM"
                                        : nullptr;
    std::string text = "signal " + std::to_string(sig);
    if (name) text += std::string(", ") + name;
    return text;
}

bool IsLibraryLoaded(const platform::WString& path) {
    void* handle = dlopen(platform::ToUtf8(path).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

}  // namespace appcore
