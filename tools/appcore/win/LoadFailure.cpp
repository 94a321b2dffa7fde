// Win32 side: the imports are read from the PE file and looked for where the
// loader looks for them, for a library loaded by its full path.
#include "../LoadFailure.h"

#include <windows.h>

#include <set>
#include <vector>

#include "../ModuleHeader.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileSystem.h"

namespace appcore {

namespace {

using platform::WString;

WString WithSeparator(WString dir) {
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    return dir;
}

template <class Get>
WString Folder(Get get) {
    wchar_t buf[MAX_PATH + 1];
    const UINT n = get(buf, MAX_PATH + 1);
    return n == 0 || n > MAX_PATH ? WString() : WithSeparator(WString(buf, n));
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Where the loader looks for the imports of a library loaded by its full
// path with the altered search order: the library's folder, the program's,
// the system folders, the current folder, PATH.
struct SearchOrder {
    std::vector<WString> folders;
    size_t firstSystem = 0, endSystem = 0;  // the system folders among them

    explicit SearchOrder(const WString& library) {
        folders.push_back(platform::DirectoryOf(library));
        folders.push_back(platform::ExecutableDirectory());
        firstSystem = folders.size();
        const WString windows = Folder([](wchar_t* b, UINT n) { return ::GetWindowsDirectoryW(b, n); });
        folders.push_back(Folder([](wchar_t* b, UINT n) { return ::GetSystemDirectoryW(b, n); }));
        if (!windows.empty()) folders.push_back(windows + L"System\\");
        folders.push_back(windows);
        endSystem = folders.size();
        folders.push_back(Folder([](wchar_t* b, UINT n) { return ::GetCurrentDirectoryW(n, b); }));
        const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
        if (size == 0) return;
        std::vector<wchar_t> path(size);
        const DWORD n = ::GetEnvironmentVariableW(L"PATH", path.data(), size);
        WString all(path.data(), n < size ? n : 0);
        for (size_t from = 0; from <= all.size();) {
            size_t end = all.find(L';', from);
            if (end == WString::npos) end = all.size();
            WString dir = all.substr(from, end - from);
            if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
            if (!dir.empty()) folders.push_back(WithSeparator(dir));
            from = end + 1;
        }
    }
};

struct Finder {
    const SearchOrder& order;
    std::set<std::string> seen;  // lower-case names already looked at
    LoadFailure found;

    // Follows the imports of the PE file in content; true once one of them
    // (or one of theirs) is missing or foreign, *found then says which.
    bool Missing(const std::string& content, const std::string& via, int depth) {
        std::vector<std::string> dlls;
        if (depth > 16 || !ReadPeImports(content, &dlls)) return false;
        for (const std::string& dll : dlls) {
            const std::string lower = Lower(dll);
            if (!seen.insert(lower).second) continue;
            // API sets are names the loader maps onto system DLLs, and a DLL
            // already in the process is taken by its name.
            if (lower.compare(0, 4, "api-") == 0 || lower.compare(0, 4, "ext-") == 0) continue;
            const WString wdll = platform::FromUtf8(dll);
            if (::GetModuleHandleW(wdll.c_str())) continue;
            size_t where = 0;
            for (; where < order.folders.size(); ++where)
                if (!order.folders[where].empty() && platform::IsFile(order.folders[where] + wdll)) break;
            const std::string chain = via + "imports " + dll;
            if (where == order.folders.size()) {
                found.missingImport = dll;
                found.text = chain +
                             ", which is not found: not beside it, nor beside this program, in the system folders"
                             " or on PATH";
                return true;
            }
            if (where >= order.firstSystem && where < order.endSystem) continue;
            std::string file;
            const WString at = order.folders[where] + wdll;
            if (!platform::ReadFile(at, &file)) continue;
            const std::string foreign = ForeignTarget(ReadModuleTarget(file), "library");
            if (!foreign.empty()) {
                found.text = chain + ", and the one found, " + platform::ToUtf8(at) + ", is an " + foreign;
                return true;
            }
            if (Missing(file, chain + ", which ", depth + 1)) return true;
        }
        return false;
    }
};

// "error 126: ..." as platform::OpenLibrary words the code.
bool IsError(const std::string& loaderError, const std::string& code) {
    const std::string prefix = "error " + code;
    return loaderError.compare(0, prefix.size(), prefix) == 0 &&
           (loaderError.size() == prefix.size() || loaderError[prefix.size()] == ':');
}

}  // namespace

LoadFailure ExplainLoadFailure(const WString& path, const std::string& loaderError) {
    LoadFailure failure;
    failure.text = loaderError;
    std::string content;
    if (!platform::ReadFile(path, &content)) return failure;
    if (ReadModuleTarget(content).system.empty()) {
        failure.text = "not a library at all: the file has no Windows module header";
        return failure;
    }
    // A module not found (126), or one of another architecture (193): look
    // for the import that is at fault. Other errors have causes of their own.
    const bool notFound = IsError(loaderError, "126");
    if (!notFound && !IsError(loaderError, "193")) return failure;
    const SearchOrder order(path);
    Finder finder{order, {}, {}};
    if (!finder.Missing(content, "it ", 0)) return failure;
    finder.found.text += notFound ? " (error 126)" : " (error 193)";
    return finder.found;
}

}  // namespace appcore
