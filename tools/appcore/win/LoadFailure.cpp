// Win32 side: the imports are read from the PE file and looked for where the
// loader looks for them, for a library loaded by its full path.
#include "../LoadFailure.h"

#include <windows.h>

#include <set>
#include <vector>

#include "../ModuleHeader.h"
#include "platform/DynamicLibrary.h"
#include "host/FileSystem.h"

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

// The two searches of platform::OpenLibrary for the imports of a library
// given by its full path: LoadLibraryW's ordinary one (this program's
// folder, the system folders, the current folder, PATH), then, when an
// import is missing there, the one that starts beside the library (its
// folder, this program's folder, System32).
struct SearchOrder {
    std::vector<WString> folders;
    size_t firstSystem = 0, endSystem = 0;  // the system folders among them

    static SearchOrder Ordinary() {
        SearchOrder order;
        order.folders.push_back(platform::ExecutableDirectory());
        order.firstSystem = order.folders.size();
        const WString windows = Folder([](wchar_t* b, UINT n) { return ::GetWindowsDirectoryW(b, n); });
        order.folders.push_back(System32());
        if (!windows.empty()) order.folders.push_back(windows + L"System\\");
        order.folders.push_back(windows);
        order.endSystem = order.folders.size();
        order.folders.push_back(Folder([](wchar_t* b, UINT n) { return ::GetCurrentDirectoryW(n, b); }));
        const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
        if (size == 0) return order;
        std::vector<wchar_t> path(size);
        const DWORD n = ::GetEnvironmentVariableW(L"PATH", path.data(), size);
        WString all(path.data(), n < size ? n : 0);
        for (size_t from = 0; from <= all.size();) {
            size_t end = all.find(L';', from);
            if (end == WString::npos) end = all.size();
            WString dir = all.substr(from, end - from);
            if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
            if (!dir.empty()) order.folders.push_back(WithSeparator(dir));
            from = end + 1;
        }
        return order;
    }
    static SearchOrder BesideLibrary(const WString& library) {
        SearchOrder order;
        order.folders.push_back(host::DirectoryOf(library));
        order.folders.push_back(platform::ExecutableDirectory());
        order.firstSystem = order.folders.size();
        order.folders.push_back(System32());
        order.endSystem = order.folders.size();
        return order;
    }

    // Where dll is found: its folder's index, or folders.size() for nowhere.
    size_t Find(const WString& dll) const {
        size_t where = 0;
        for (; where < folders.size(); ++where)
            if (!folders[where].empty() && host::IsFile(folders[where] + dll)) break;
        return where;
    }

private:
    static WString System32() {
        return Folder([](wchar_t* b, UINT n) { return ::GetSystemDirectoryW(b, n); });
    }
};

struct Finder {
    const SearchOrder& order;
    std::set<std::string> seen;  // lower-case names already looked at
    // What is at fault, once Missing has said so: the import's name, how it
    // is reached ("it imports a.dll, which imports b.dll"), and for one of
    // another architecture the file found and what it is.
    std::string dll, chain, foundAt, foreign;

    // Follows the imports of the PE file in content; true once one of them
    // (or one of theirs) is missing or foreign.
    bool Missing(const std::string& content, const std::string& via, int depth) {
        std::vector<std::string> dlls;
        if (depth > 16 || !ReadPeImports(content, &dlls)) return false;
        for (const std::string& name : dlls) {
            const std::string lower = Lower(name);
            if (!seen.insert(lower).second) continue;
            // API sets are names the loader maps onto system DLLs, and a DLL
            // already in the process is taken by its name.
            if (lower.compare(0, 4, "api-") == 0 || lower.compare(0, 4, "ext-") == 0) continue;
            const WString wdll = platform::FromUtf8(name);
            if (::GetModuleHandleW(wdll.c_str())) continue;
            const size_t where = order.Find(wdll);
            const std::string reached = via + "imports " + name;
            if (where == order.folders.size()) {
                dll = name;
                chain = reached;
                return true;
            }
            if (where >= order.firstSystem && where < order.endSystem) continue;
            std::string file;
            const WString at = order.folders[where] + wdll;
            if (!host::ReadFile(at, &file)) continue;
            const std::string other = ForeignTarget(ReadModuleTarget(file), "library");
            if (!other.empty()) {
                dll = name;
                chain = reached;
                foundAt = platform::ToUtf8(at);
                foreign = other;
                return true;
            }
            if (Missing(file, reached + ", which ", depth + 1)) return true;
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
    if (!host::ReadFile(path, &content)) return failure;
    if (ReadModuleTarget(content).system.empty()) {
        failure.text = "not a library at all: the file has no Windows module header";
        return failure;
    }
    // A module not found (126), or one of another architecture (193): look
    // for the import that is at fault. Other errors have causes of their own.
    const bool notFound = IsError(loaderError, "126");
    if (!notFound && !IsError(loaderError, "193")) return failure;
    // What the first search misses decides whether the second one ran, and
    // what that misses is why it failed as well. When every import is found
    // the cause is another: the loader's words stand.
    const SearchOrder ordinary = SearchOrder::Ordinary(), beside = SearchOrder::BesideLibrary(path);
    Finder first{ordinary, {}, {}, {}, {}, {}};
    if (!first.Missing(content, "it ", 0)) return failure;
    const std::string code = notFound ? " (error 126)" : " (error 193)";
    auto foreign = [&](const Finder& f) {
        failure.text = f.chain + ", and the one found, " + f.foundAt + ", is an " + f.foreign + code;
        return failure;
    };
    if (!first.foreign.empty()) return foreign(first);
    Finder second{beside, {}, {}, {}, {}, {}};
    if (!second.Missing(content, "it ", 0)) return failure;
    if (!second.foreign.empty()) return foreign(second);
    const size_t where = ordinary.Find(platform::FromUtf8(second.dll));
    const bool firstBeside = beside.Find(platform::FromUtf8(first.dll)) < beside.folders.size();
    if (where < ordinary.folders.size() && firstBeside) {
        // Each search misses what the other finds.
        failure.missingImport = second.dll;
        failure.text = second.chain + ", which lies only in " + platform::ToUtf8(ordinary.folders[where]) + ", and " +
                       first.chain.substr(3) + ", which lies beside it: once its imports are looked for beside it," +
                       " only its folder, this program's and System32 are searched; put " + second.dll +
                       " beside it or beside this program" + code;
        return failure;
    }
    const Finder& missing = where < ordinary.folders.size() ? first : second;
    failure.missingImport = missing.dll;
    failure.text = missing.chain +
                   ", which is not found: looked for beside this program, in the system folders, the current folder"
                   " and on PATH, then beside it, beside this program and in System32" + code;
    return failure;
}

}  // namespace appcore
