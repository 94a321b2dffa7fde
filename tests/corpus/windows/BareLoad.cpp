// The system's loader alone, in a process of its own: loads the library that
// the command line names as the core would (LoadLibraryW, then beside the
// library when an import is missing there), finds Dll_Startup and frees the
// library. With --base-taken the library's preferred address is reserved
// first, so that the loader has to relocate it. Exit 0: loaded and found;
// 1: the loader refused it; 2: loaded, without Dll_Startup. A crash ends the
// process with the exception's code; a hang is the starter's to see.
#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

LONG WINAPI EndAtOnce(EXCEPTION_POINTERS* e) {
    // No debugger, no dialog: the exception's code is the exit code.
    ::TerminateProcess(::GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The preferred address of the image, read from its headers; 0 if they
// cannot tell.
ULONGLONG PreferredBase(const wchar_t* path) {
    HANDLE f = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 0;
    unsigned char head[4096] = {};
    DWORD n = 0;
    ::ReadFile(f, head, sizeof head, &n, nullptr);
    ::CloseHandle(f);
    LONG pe = 0;
    memcpy(&pe, head + 0x3C, sizeof pe);
    if (pe <= 0 || DWORD(pe) + 24 + 32 > n) return 0;
    WORD magic = 0;
    memcpy(&magic, head + pe + 24, sizeof magic);
    ULONGLONG base = 0;
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        memcpy(&base, head + pe + 24 + 24, 8);
    else
        memcpy(&base, head + pe + 24 + 28, 4);
    return base;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 64;
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(EndAtOnce);
    const wchar_t* path = argv[argc - 1];
    if (argc == 3 && wcscmp(argv[1], L"--base-taken") == 0) {
        const ULONGLONG base = PreferredBase(path);
        if (!base || !::VirtualAlloc(reinterpret_cast<void*>(static_cast<uintptr_t>(base)), 0x10000, MEM_RESERVE,
                                     PAGE_NOACCESS))
            return 65;
    }
    HMODULE h = ::LoadLibraryW(path);
    if (!h && ::GetLastError() == ERROR_MOD_NOT_FOUND)
        h = ::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!h) {
        printf("error %lu\n", ::GetLastError());
        return 1;
    }
    const bool found = ::GetProcAddress(h, "Dll_Startup") != nullptr;
    ::FreeLibrary(h);
    return found ? 0 : 2;
}
