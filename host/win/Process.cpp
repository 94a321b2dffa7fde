// Windows backend of the host library's processes: CreateProcessW on the wide command line.
#include "host/Process.h"

#include "win/Internal.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace appcore {
namespace host {

using platform::Handle;

// Supplies the process's own arguments as UTF-8 and runs child programs to completion, capturing
// what they print. RunProcess joins the program and its arguments into one quoted command line,
// starts the child with its standard output and error going to two temporary files, waits, and
// only then reads both files back. Because files take the place of pipes, a child that prints a
// lot never blocks on a full buffer while the parent merely waits.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int n = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    // Falls back to the narrow arguments, copied as they are without conversion to UTF-8.
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(ToUtf8(WString(wide[i])));
    ::LocalFree(wide);
    return args;
}

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

namespace {

// An inheritable temporary file that the system deletes once every handle
// to it is closed.
HANDLE OpenTempFile() {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!::GetTempPathW(MAX_PATH + 1, dir) || !::GetTempFileNameW(dir, L"aco", 0, name))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // GetTempFileNameW with 0 has already created the file, hence CREATE_ALWAYS rather than
    // CREATE_NEW.
    return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string ReadAll(HANDLE file) {
    std::string data;
    // The child's inherited handle shares this file position, so its writes have left it at their
    // end; without the rewind nothing would be read.
    if (::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return data;
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(file, buf, sizeof buf, &n, nullptr) && n > 0) data.append(buf, n);
    return data;
}

// Quoting that CommandLineToArgvW and the C runtime undo.
void AppendQuoted(WString& line, const WString& arg) {
    // An empty argument must be quoted too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == WString::npos) {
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
            line.append(slashes * 2, L'\\');
            break;
        }
        // One backslash before a quote becomes three: two stand for the backslash, the third
        // escapes the quote.
        if (arg[i] == L'"') {
            line.append(slashes * 2 + 1, L'\\');
        } else {
            line.append(slashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

}  // namespace

bool RunProcess(const WString& program, const std::vector<std::string>& args, ProcessOutput* result,
                std::string* error, uint32_t timeoutMs) {
    Handle out(OpenTempFile()), err(OpenTempFile());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Reading NUL ends at once, so a child that reads its input does not hang.
    Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                            nullptr));
    if (!out.valid() || !err.valid()) {
        if (error) *error = "cannot create a temporary file";
        return false;
    }
    WString line;
    AppendQuoted(line, program);
    for (const std::string& a : args) {
        line += L' ';
        AppendQuoted(line, FromUtf8(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.valid() ? in.get() : nullptr;
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    // Wine's CreateProcess now and then fails with ERROR_INTERNAL_ERROR when
    // the machine is loaded; no process exists then, so trying again is safe.
    for (int attempt = 1;; ++attempt) {
        // CreateProcessW may write to the command line, so it gets the string's own buffer.
        if (::CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
            break;
        const DWORD code = ::GetLastError();
        // Three attempts at most, with pauses of 100 and 200 ms.
        if (code != ERROR_INTERNAL_ERROR || attempt == 3) {
            if (error) *error = "CreateProcess failed, error " + std::to_string(code);
            return false;
        }
        ::Sleep(100 * attempt);
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    bool timedOut = false;
    // A timeout of 0 waits without limit.
    if (::WaitForSingleObject(process.get(), timeoutMs ? timeoutMs : INFINITE) == WAIT_TIMEOUT) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        timedOut = true;
    }
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    if (result) {
        result->timedOut = timedOut;
        result->exitCode = static_cast<int>(code);
        result->out = ReadAll(out.get());
        result->err = ReadAll(err.get());
    }
    // True means the child was started; a timeout or a failing exit code shows only in result.
    return true;
}

}  // namespace host
}  // namespace appcore
