// The system's loader alone on a file, in a child process (bare_load.exe
// beside the tests, Windows only): what it made of the file, so that a test
// can tell what the loader itself refuses, loads, or is brought down by.
#ifndef TESTS_SUPPORT_BARELOADER_H
#define TESTS_SUPPORT_BARELOADER_H

#if defined(_WIN32)
#include <windows.h>

#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

namespace test {

enum class Bare { kLoaded, kRefused, kNoStartup, kHarmed, kNotRun };

// kHarmed: the child crashed, or did not end within timeoutMs and was ended.
// baseTaken: the file's preferred address is taken, so the loader moves it.
inline Bare BareLoad(const platform::WString& path, bool baseTaken = false, DWORD timeoutMs = 20000) {
    const platform::WString exe = platform::ExecutableDirectory() + L"bare_load.exe";
    platform::WString line = L"\"" + exe + L"\" " + (baseTaken ? L"--base-taken " : L"") + L"\"" + path + L"\"";
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION child = {};
    if (!::CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &start,
                          &child))
        return Bare::kNotRun;
    ::CloseHandle(child.hThread);
    DWORD code = 0;
    const bool ended = ::WaitForSingleObject(child.hProcess, timeoutMs) == WAIT_OBJECT_0;
    if (!ended) {
        ::TerminateProcess(child.hProcess, 1);
        ::WaitForSingleObject(child.hProcess, INFINITE);
    }
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hProcess);
    if (!ended) return Bare::kHarmed;
    switch (code) {
    case 0: return Bare::kLoaded;
    case 1: return Bare::kRefused;
    case 2: return Bare::kNoStartup;
    case 64:
    case 65: return Bare::kNotRun;
    default: return Bare::kHarmed;
    }
}

}  // namespace test

#endif

#endif  // TESTS_SUPPORT_BARELOADER_H
