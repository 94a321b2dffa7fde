// Linux backend of the host library's processes: posix_spawn and waitpid.
// A timed-out child is ended with SIGKILL.
#include "host/Process.h"

#include "platform/Text.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace appcore {
namespace host {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

namespace {

// An unnamed temporary file: unlinked at once, gone when closed.
class TempFd {
public:
    TempFd() {
        std::string name = "/tmp/appcore-out-XXXXXX";
        m_fd = mkstemp(&name[0]);
        // The open descriptor keeps the file alive without its name, so nothing is left in /tmp
        // however the process ends.
        if (m_fd >= 0) unlink(name.c_str());
    }
    ~TempFd() {
        if (m_fd >= 0) close(m_fd);
    }
    TempFd(const TempFd&) = delete;
    TempFd& operator=(const TempFd&) = delete;
    int get() const { return m_fd; }

    std::string ReadAll() const {
        std::string data;
        // The child wrote through a duplicate of this descriptor, which shares its file offset;
        // without the rewind the read would start at the end of the output and find nothing.
        if (lseek(m_fd, 0, SEEK_SET) != 0) return data;
        char buf[65536];
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
        return data;
    }

private:
    int m_fd = -1;
};

// Ties the spawn actions to a scope, so that every early return of RunProcess destroys them.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

}  // namespace

bool RunProcess(const WString& program, const std::vector<std::string>& args, ProcessOutput* result,
                std::string* error, uint32_t timeoutMs) {
    // Output goes to files, not pipes: the parent reads only after the child has ended, and a full
    // pipe would block the child until then.
    TempFd out, err;
    if (out.get() < 0 || err.get() < 0) {
        if (error) *error = strerror(errno);
        return false;
    }
    FileActions actions;
    // With /dev/null as standard input, a child that reads it gets end of file at once instead of
    // taking the host's input.
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err.get(), 2);

    std::string path;
    if (!platform::PathToUtf8(program, &path)) {
        if (error) *error = platform::kUnspellablePath;
        return false;
    }
    std::vector<std::string> all;
    all.push_back(path);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once the list is complete, because growing it could move the
    // strings. The list must outlive the spawn call.
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    pid_t pid;
    // The path is used as given, with no PATH search. Failure comes back as the return value, not
    // in errno, hence strerror(rc).
    int rc = posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) {
        if (error) *error = strerror(rc);
        return false;
    }
    int status = 0;
    bool timedOut = false, reaped = false;
    if (timeoutMs) {
        // Polled: a child's end has no descriptor to wait on with a timeout.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // In milliseconds on the monotonic clock, which setting the system time does not move: 12
        // s and 345000000 ns with a timeout of 500 give 12000 + 345 + 500 = 12845.
        const int64_t deadline = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + timeoutMs;
        for (;;) {
            // WNOHANG gives 0 while the child runs. Asking before the clock is looked at lets a
            // child that has already ended count as finished, even past the deadline.
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                reaped = true;
                break;
            }
            if (done < 0 && errno != EINTR) {
                if (error) *error = strerror(errno);
                return false;
            }
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 >= deadline) {
                // Leaves reaped false, so the blocking wait below collects the child. One ended by
                // this signal gets exit code 128 + 9 = 137.
                kill(pid, SIGKILL);
                timedOut = true;
                break;
            }
            const timespec pause{0, 5 * 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    // Skipped when the poll has already collected the child, as a second wait for it would fail.
    // An interrupted wait is simply repeated.
    while (!reaped && waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (error) *error = strerror(errno);
            return false;
        }
    }
    if (result) {
        result->timedOut = timedOut;
        // A signal shows as 128 + its number, as shells report it.
        result->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result->out = out.ReadAll();
        result->err = err.ReadAll();
    }
    return true;
}

}  // namespace host
}  // namespace appcore
