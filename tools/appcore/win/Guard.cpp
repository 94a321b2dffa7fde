// Win32 side of appcore's guard.
#include "../Guard.h"

#include <stdio.h>
#include <windows.h>

namespace appcore {

namespace {

// The exception's code becomes the process's exit code, which DescribeEnd can later turn back into
// words.
LONG WINAPI EndWithTheExceptionCode(EXCEPTION_POINTERS* info) {
    ::TerminateProcess(::GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void GuardChildProcess() {
    // No error boxes, and an unhandled exception ends the process before the
    // system thinks of a debugger.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(&EndWithTheExceptionCode);
}

// Ends the process without running destructors, atexit handlers or the libraries' detach code, so
// buffered output must be flushed before the call.
void ExitNow(int code) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    for (;;) ::Sleep(INFINITE);
}

std::string DescribeEnd(int exitCode, std::string* how) {
    // Exception codes have the top bit set and are negative as an int: -1073741819 becomes
    // 0xC0000005, which the unsigned comparisons below need.
    const DWORD code = static_cast<DWORD>(exitCode);
    // The C runtime's abort ends the process with 3.
    if (code == 3) {
        *how = "aborted";
        return "exit code 3";
    }
    // Codes under 0xC0000000 count as ordinary exits, except the breakpoint's 0x80000003, which
    // lies below that bound.
    if (code < 0xC0000000u && code != 0x80000003u) {
        *how = "exited";
        return "exit code " + std::to_string(code);
    }
    *how = code == 0xC0000409u ? "aborted" : "crashed";
    // A code without a name here is still reported, by its hexadecimal value alone.
    const char* name = code == 0xC0000005u   ? "access violation"
                       : code == 0xC0000094u ? "integer division by zero"
                       : code == 0xC00000FDu ? "stack overflow"
                       : code == 0xC000001Du ? "illegal instruction"
                       : code == 0xC0000409u ? "fast fail"
                       : code == 0x80000003u ? "breakpoint"
                                             : nullptr;
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    std::string text = std::string("exception ") + hex;
    if (name) text += std::string(", ") + name;
    return text;
}

bool IsLibraryLoaded(const platform::WString& path) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module) || !module)
        return false;
    // The loader may answer for a module of the same base name loaded from
    // elsewhere (Wine does): only this file counts.
    wchar_t loaded[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(module, loaded, sizeof loaded / sizeof loaded[0]);
    if (n == 0 || n >= sizeof loaded / sizeof loaded[0]) return true;
    return ::CompareStringOrdinal(loaded, static_cast<int>(n), path.c_str(), static_cast<int>(path.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace appcore
