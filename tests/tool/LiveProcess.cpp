// LiveProcess, on POSIX and on Win32.
#include "LiveProcess.h"

#include <stdio.h>

#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Runs a child process whose input is the null device and whose output and error go to two files,
// which Out and Err reread from the start on each call. Start has to succeed before Interrupt or
// Wait has a process to act on. Wait records the end in m_bEnded and m_ExitCode, so a later Wait
// answers from these and the destructor neither kills nor waits again. The Win32 and POSIX halves
// keep the same contract by different means.
extern char** environ;
#endif

namespace appcore {
namespace test {

namespace {

// A file that cannot be opened reads as empty, so a caller cannot tell it from one with nothing
// written yet. Binary mode keeps the bytes as the child wrote them, line ends included.
std::string ReadShared(const platform::WString& path) {
#if defined(_WIN32)
    FILE* f = _wfopen(path.c_str(), L"rb");
#else
    FILE* f = fopen(platform::ToUtf8(path).c_str(), "rb");
#endif
    std::string data;
    if (!f) return data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    return data;
}

#if defined(_WIN32)
// TRUE marks the event as handled, so the default handler, which would end this process, does not
// run.
BOOL WINAPI Swallow(DWORD) { return TRUE; }

// Appends one argument so that the usual Windows command-line splitting gives it back unchanged.
// Backslashes are special only before a quote: a\"b becomes "a\\\"b", while the backslash in "x
// y\z" stays single.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == arg.size()) {
            // The closing quote follows these backslashes, so they are doubled to keep it from
            // being escaped.
            line.append(slashes * 2, L'\\');
            break;
        }
        line.append(arg[i] == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        line += arg[i];
    }
    line += L'"';
}
#endif

}  // namespace

std::string LiveProcess::Out() const { return ReadShared(m_Out); }
std::string LiveProcess::Err() const { return ReadShared(m_Err); }

#if defined(_WIN32)

LiveProcess::~LiveProcess() {
    if (!m_hProcess) return;
    if (!m_bEnded) {
        ::TerminateProcess(m_hProcess, 1);
        ::WaitForSingleObject(m_hProcess, 10000);
    }
    ::CloseHandle(m_hProcess);
}

bool LiveProcess::Start(const platform::WString& program, const std::vector<std::string>& args,
                        const platform::WString& outFile, const platform::WString& errFile, std::string* error) {
    m_Out = outFile;
    m_Err = errFile;
    // TRUE makes the handles inheritable; the child could not use them as its standard streams
    // otherwise.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Sharing lets ReadShared open the files while the child still writes to them.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE out = ::CreateFileW(outFile.c_str(), GENERIC_WRITE, share, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = ::CreateFileW(errFile.c_str(), GENERIC_WRITE, share, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, share, &sa, OPEN_EXISTING, 0, nullptr);
    std::wstring line;
    AppendQuoted(line, program);
    for (const std::string& a : args) {
        line += L' ';
        AppendQuoted(line, platform::FromUtf8(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // A console of its own, hidden, for Interrupt to send Ctrl-C to.
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    bool started = false;
    // Wine's CreateProcess now and then fails with ERROR_INTERNAL_ERROR
    // under load, having made no process.
    for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
        // CreateProcessW may write into the command line, so it gets the string's own buffer, not
        // a constant.
        started = ::CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                                   nullptr, &si, &pi) != 0;
        if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
        // Waits 100 ms after the first failure and 200 ms after the second.
        if (!started) ::Sleep(100 * attempt);
    }
    // Taken before the handles are closed, since those calls can replace the last error.
    const DWORD code = ::GetLastError();
    for (HANDLE h : {out, err, in})
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!started) {
        *error = "CreateProcess failed, error " + std::to_string(code);
        return false;
    }
    ::CloseHandle(pi.hThread);
    m_hProcess = pi.hProcess;
    m_Id = pi.dwProcessId;
    return true;
}

bool LiveProcess::Interrupt() {
    // Ctrl-C goes to every process of a console: join the child's for the
    // time it takes, deaf to it here.
    // A handler, not the ignore flag, which the next child would inherit.
    ::SetConsoleCtrlHandler(Swallow, TRUE);
    ::FreeConsole();
    // A process has at most one console, so its own must be released before it can attach to the
    // child's.
    if (!::AttachConsole(m_Id)) return false;
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    ::FreeConsole();
    return sent;
}

// After a timeout m_ExitCode keeps its initial -1, so later calls return -1 too.
int LiveProcess::Wait(uint32_t ms) {
    if (m_bEnded) return m_ExitCode;
    if (::WaitForSingleObject(m_hProcess, ms) == WAIT_TIMEOUT) {
        ::TerminateProcess(m_hProcess, 1);
        ::WaitForSingleObject(m_hProcess, 10000);
        m_bEnded = true;
        return -1;
    }
    DWORD code = 1;
    ::GetExitCodeProcess(m_hProcess, &code);
    m_bEnded = true;
    // A crash code turns negative here: 0xC0000005 becomes -1073741819.
    m_ExitCode = static_cast<int>(code);
    return m_ExitCode;
}

#else

LiveProcess::~LiveProcess() {
    if (m_Pid > 0 && !m_bEnded) {
        kill(m_Pid, SIGKILL);
        // Reaps the killed child, which would otherwise stay a zombie.
        waitpid(m_Pid, nullptr, 0);
    }
}

bool LiveProcess::Start(const platform::WString& program, const std::vector<std::string>& args,
                        const platform::WString& outFile, const platform::WString& errFile, std::string* error) {
    m_Out = outFile;
    m_Err = errFile;
    const std::string path = platform::ToUtf8(program);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of all, which must stay unchanged until posix_spawn
    // returns.
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, platform::ToUtf8(outFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, platform::ToUtf8(errFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&m_Pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = "posix_spawn failed: " + std::to_string(rc);
        // Marks that there is no child, so that Interrupt, Wait and the destructor leave process
        // ids alone.
        m_Pid = -1;
        return false;
    }
    return true;
}

// Once the child is reaped, the system may give its id to another process, hence the m_bEnded test
// before the signal.
bool LiveProcess::Interrupt() { return m_Pid > 0 && !m_bEnded && kill(m_Pid, SIGINT) == 0; }

int LiveProcess::Wait(uint32_t ms) {
    if (m_bEnded || m_Pid <= 0) return m_ExitCode;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(m_Pid, &status, WNOHANG);
        if (done == m_Pid) break;
        // Tested only after waitpid, so even with ms at 0 a child that has already ended yields
        // its exit code.
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
            m_bEnded = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_bEnded = true;
    // Follows the shell's convention: an exit with 3 gives 3, an end by SIGINT (2) gives 130.
    m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_ExitCode;
}

#endif

}  // namespace test
}  // namespace appcore
