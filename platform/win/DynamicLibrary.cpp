#include "platform/DynamicLibrary.h"

#include <windows.h>

#include "platform/CheckedFiles.h"
#include "platform/FileSystem.h"
#include "Internal.h"
#include "PeFile.h"

namespace platform {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A full path: C:\dir\x.dll or \\server\share\x.dll (and \\?\ paths).
// \dir\x.dll and C:x.dll still depend on the current drive or folder.
bool IsFullPath(const wchar_t* path) {
    if (IsSeparator(path[0]) && IsSeparator(path[1])) return true;
    const wchar_t d = path[0];
    return ((d >= L'A' && d <= L'Z') || (d >= L'a' && d <= L'z')) && path[1] == L':' && IsSeparator(path[2]);
}

// LoadLibraryW first, with the system's ordinary search for the imports:
// the host's folder, the system folders, the current folder, PATH. Only when
// an import is missing there does a library given by its full path get a
// second try that looks beside the library first (a plug-in's codec or SDK
// in its own folder): the library's folder, the host's folder, whatever the
// host added with AddDllDirectory, System32, in that order. Unlike
// LOAD_WITH_ALTERED_SEARCH_PATH, which drops the host's folder from the
// search, this keeps a library shipped beside the host in reach. The search
// flags want the path in backslashes; a \\?\ path takes no slashes at all.
HMODULE Load(const wchar_t* path, bool exists) {
    HMODULE h = ::LoadLibraryW(path);
    if (h || !exists || ::GetLastError() != ERROR_MOD_NOT_FOUND || !IsFullPath(path)) return h;
    std::wstring full(path);
    if (full.compare(0, 4, L"\\\\?\\") != 0)
        for (wchar_t& c : full)
            if (c == L'/') c = L'\\';
    h = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // A system without these flags refuses them as a bad parameter: the
    // first try's error is the one that says what is wrong.
    if (!h && ::GetLastError() == ERROR_INVALID_PARAMETER) ::SetLastError(ERROR_MOD_NOT_FOUND);
    return h;
}

// A damaged image makes the loader ask the user about it in a dialog,
// which a host without a desktop never answers, unless the thread says
// not to; the failed load is the answer. What the host chose for its
// process is kept, and the thread's mode is restored.
class NoErrorDialogs {
public:
    NoErrorDialogs() : m_Old(::GetThreadErrorMode()) {
        const UINT mode = m_Old | ::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
        m_bSet = ::SetThreadErrorMode(mode, nullptr) != 0;
    }
    ~NoErrorDialogs() {
        if (m_bSet) ::SetThreadErrorMode(m_Old, nullptr);
    }
    NoErrorDialogs(const NoErrorDialogs&) = delete;
    NoErrorDialogs& operator=(const NoErrorDialogs&) = delete;

private:
    DWORD m_Old;
    bool m_bSet = false;
};

}  // namespace

LibraryHandle OpenLibrary(const IAPP_interface::WChar* path, std::string* error, CheckedFiles* checked) {
    if (!path || !*path) {
        if (error) *error = path ? "empty path" : "null path";
        return nullptr;
    }
    // A directory, a device or a pipe is refused before the loader opens it.
    // What is not there is left to the loader: it searches for a bare name
    // and appends ".dll" to a name without one. The loader itself refuses an
    // image that is cut short.
    bool exists = false;
    std::string problem;
    const WString wide(path);
    FileState state;
    int64_t settled = 0;
    const bool stated = checked && FileStateOf(wide, &state, &settled);
    if (stated && checked->Holds(wide, state)) {
        exists = true;
    } else {
        HANDLE opened;
        uint64_t size = 0;
        bool read = false;
        // A damaged file is refused before the loader follows what it says;
        // one that cannot be read is the loader's to try. A file that
        // FileStateOf found is no device, and is not asked about again.
        switch (LookAtFile(wide, stated, &opened, &size, &problem, &exists)) {
        case FileLook::kOpen: {
            Handle file(opened);
            problem = CheckPeFile(file.get(), size);
            read = true;
            break;
        }
        case FileLook::kNotAFile:
            break;
        case FileLook::kUnread:
            problem.clear();
            break;
        }
        if (checked) {
            // The state from before the read: a change since shows as another.
            if (read && problem.empty() && stated)
                checked->Remember(wide, state, settled);
            else
                checked->Forget(wide);
        }
    }
    if (exists && !problem.empty()) {
        if (error) *error = problem;
        return nullptr;
    }
    HMODULE h;
    DWORD code;
    {
        NoErrorDialogs quiet;
        h = Load(path, exists);
        code = ::GetLastError();
    }
    if (!h && error) {
        std::string text = SystemErrorText(code);
        // The system's words for this one name no reason, and keep a "%1".
        if (code == ERROR_BAD_EXE_FORMAT)
            text = "not a valid library for this process: damaged, cut short or built for another processor";
        *error = "error " + std::to_string(code) + (text.empty() ? std::string() : ": " + text);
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
