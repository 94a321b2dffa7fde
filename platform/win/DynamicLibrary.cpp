// Windows backend: only Win32 code belongs here.
#include "../DynamicLibrary.h"

#include <windows.h>

namespace platform {

LibraryHandle OpenLibrary(const IAPP_interface::WChar* path, std::string* error) {
    if (!path) {
        if (error) *error = "null path";
        return nullptr;
    }
    HMODULE h = ::LoadLibraryW(path);
    if (!h && error) {
        DWORD code = ::GetLastError();
        char buf[512];
        DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   code, 0, buf, sizeof buf, nullptr);
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) --n;
        *error = "error " + std::to_string(code) + (n ? ": " + std::string(buf, n) : std::string());
    }
    return reinterpret_cast<LibraryHandle>(h);
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void CloseLibrary(LibraryHandle library) {
    if (library) ::FreeLibrary(reinterpret_cast<HMODULE>(library));
}

// A module handle is the image's base address; its headers give the size.
bool LibraryImageRange(LibraryHandle library, uintptr_t* begin, uintptr_t* end) {
    if (!library) return false;
    const auto* base = reinterpret_cast<const unsigned char*>(library);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    *begin = reinterpret_cast<uintptr_t>(base);
    *end = *begin + nt->OptionalHeader.SizeOfImage;
    return true;
}

WString ExecutableDirectory() {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameW(nullptr, buf, sizeof buf / sizeof buf[0]);
    WString path(buf, n);
    size_t cut = path.find_last_of(L"\\/");
    return cut == WString::npos ? WString() : path.substr(0, cut + 1);
}

WString LibraryFileName(const WString& baseName) { return baseName + L".dll"; }

}  // namespace platform
