// Windows backend of the dynamic library: LoadLibraryExW, GetProcAddress, FreeLibrary, the image's range.
// Windows backend: libraries opened after a look at their files.
#include "platform/DynamicLibrary.h"

#include <windows.h>

#include <wchar.h>
#include <wctype.h>

#include <set>
#include <vector>

#include "platform/CheckedFiles.h"
#include "platform/FileSystem.h"
#include "FileLook.h"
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

// The folder part of a path, with its separator; empty for a bare name.
WString FolderOf(const WString& path) {
    const size_t cut = path.find_last_of(L"\\/");
    return cut == WString::npos ? WString() : path.substr(0, cut + 1);
}

bool IsRegularFile(const WString& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

// A DLL name from an import table, in the system's code page as the loader
// reads it.
WString WideName(const std::string& name) {
    WString wide;
    const int n = ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (n <= 0) return wide;
    wide.resize(static_cast<size_t>(n));
    ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide[0], n);
    return wide;
}

// The files looked at for one load, each held open from its look until the
// loader has returned: their handles share reading only, so that none of
// them can be written, or replaced on its path by a rename, between the look
// and the loader's own open. The loader's open shares reading too, and so
// does a look at the same file by another load at the same time.
class Look {
public:
    explicit Look(CheckedFiles* checked) : m_pChecked(checked) {}
    ~Look() {
        for (HANDLE h : m_Held) ::CloseHandle(h);
    }
    Look(const Look&) = delete;
    Look& operator=(const Look&) = delete;

    // Why the library at path may not be loaded, empty when it may; *exists
    // as LookAtFile sets it. Its own libraries beside it get the same look.
    std::string Library(const WString& path, bool* exists) {
        std::vector<std::string> imports;
        std::string problem = File(path, exists, &imports);
        if (problem.empty() && !imports.empty()) problem = Beside(FolderOf(path), imports, 0);
        return problem;
    }

private:
    // The look at one file; *imports gets the DLLs it imports.
    std::string File(const WString& path, bool* exists, std::vector<std::string>* imports) {
        HANDLE opened;
        uint64_t size = 0;
        std::string problem;
        switch (LookAtFile(path, &opened, &size, &problem, exists)) {
        case FileLook::kOpen:
            break;
        case FileLook::kNotAFile:
        case FileLook::kBusy:
            return problem;
        case FileLook::kUnread:
            return std::string();  // the loader's to try
        }
        try {
            m_Held.push_back(opened);
        } catch (...) {
            ::CloseHandle(opened);
            throw;
        }
        // The state from before the read: a change since shows as another.
        FileState state;
        int64_t settled = 0;
        const bool stated = m_pChecked && FileStateOfOpen(opened, &state, &settled);
        if (stated && m_pChecked->Holds(path, state)) {
            ReadPeImports(opened, size, imports);
            return std::string();
        }
        problem = CheckPeFile(opened, size, imports);
        if (m_pChecked) {
            if (problem.empty() && stated)
                m_pChecked->Remember(path, state, settled);
            else
                m_pChecked->Forget(path);
        }
        return problem;
    }

    // The DLLs of a library that the loader takes from the folder of the
    // library it was asked for (the search beside it): those that are not
    // loaded already, not the system's (api-ms-* and ext-ms-* sets, the
    // KnownDLLs and the rest of System32, which the loader prefers) and not
    // in the host's folder, which the search also prefers. Theirs in turn,
    // as far as kMostBeside files.
    std::string Beside(const WString& folder, const std::vector<std::string>& imports, int depth) {
        if (folder.empty() || depth > 8) return std::string();
        for (const std::string& name : imports) {
            if (m_Beside.size() >= kMostBeside) break;
            const WString wide = WideName(name);
            if (wide.empty() || wide.find_first_of(L"\\/:") != WString::npos) continue;
            if (::_wcsnicmp(wide.c_str(), L"api-ms-", 7) == 0 || ::_wcsnicmp(wide.c_str(), L"ext-ms-", 7) == 0)
                continue;
            WString key(wide);
            for (wchar_t& c : key) c = static_cast<wchar_t>(::towlower(c));
            if (!m_Beside.insert(key).second) continue;
            const WString path = folder + wide;
            if (::GetModuleHandleW(wide.c_str()) || !IsRegularFile(path) || IsRegularFile(System() + wide)) continue;
            const WString host = ExecutableDirectory();
            if (_wcsicmp(host.c_str(), folder.c_str()) != 0 && IsRegularFile(host + wide)) continue;
            bool exists = false;
            std::vector<std::string> theirs;
            std::string problem = File(path, &exists, &theirs);
            if (problem.empty()) problem = Beside(folder, theirs, depth + 1);
            if (!problem.empty())
                return problem.compare(0, 12, "its library ") == 0
                           ? problem
                           : "its library " + name + " beside it is " + problem;
        }
        return std::string();
    }

    const WString& System() {
        if (m_System.empty()) {
            wchar_t dir[MAX_PATH + 1];
            const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
            if (n > 0 && n < MAX_PATH) m_System = WString(dir, n) + L"\\";
        }
        return m_System;
    }

    enum { kMostBeside = 64 };
    CheckedFiles* m_pChecked;
    std::vector<HANDLE> m_Held;
    std::set<WString> m_Beside;  // lower case
    WString m_System;
};

}  // namespace

LibraryHandle OpenLibrary(const IAPP_interface::WChar* path, std::string* error, CheckedFiles* checked) {
    if (!path || !*path) {
        if (error) *error = path ? "empty path" : "null path";
        return nullptr;
    }
    // A directory, a device or a pipe is refused before the loader opens it,
    // and so is a damaged file. What is not there is left to the loader: it
    // searches for a bare name and appends ".dll" to a name without one.
    bool exists = false;
    Look look(checked);
    const std::string problem = look.Library(WString(path), &exists);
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
