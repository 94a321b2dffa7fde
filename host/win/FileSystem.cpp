// Windows backend of the host library's files and folders: the wide Win32 calls.
#include "host/FileSystem.h"

#include <windows.h>

namespace appcore {
namespace host {

bool RemoveFile(const WString& path) { return ::DeleteFileW(path.c_str()) != 0; }

bool MakeDirectory(const WString& path) { return ::CreateDirectoryW(path.c_str(), nullptr) != 0; }
bool RemoveEmptyDirectory(const WString& path) { return ::RemoveDirectoryW(path.c_str()) != 0; }

bool IsAbsolutePath(const WString& path) {
    if (path.empty()) return false;
    if (path[0] == L'\\' || path[0] == L'/') return true;
    return path.size() >= 2 && path[1] == L':';
}

WString AbsolutePath(const WString& path) {
    wchar_t buf[32768];
    // The result is the length without the NUL, or the size needed when the buffer is too small;
    // the test below catches the latter and gives the path back unchanged.
    DWORD n = ::GetFullPathNameW(path.c_str(), sizeof buf / sizeof buf[0], buf, nullptr);
    return n == 0 || n >= sizeof buf / sizeof buf[0] ? path : WString(buf, n);
}

WString DirectoryOf(const WString& path) {
    size_t cut = path.find_last_of(L"\\/");
    // "C:\a\b" gives "C:\a\", and "C:b", which has no separator, gives "C:".
    if (cut == WString::npos) return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : WString();
    return path.substr(0, cut + 1);
}

WString TempDirectory() {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(sizeof buf / sizeof buf[0], buf);
    return n == 0 || n > MAX_PATH ? WString(L".\\") : WString(buf, n);
}

}  // namespace host
}  // namespace appcore
