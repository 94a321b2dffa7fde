#include "platform/FileSystem.h"
#include "Internal.h"

namespace platform {

namespace {

// The system's words for GetLastError(); "error <n>" where it has none.
std::string LastErrorText() {
    const DWORD code = ::GetLastError();
    std::string text = SystemErrorText(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

bool IsNotFound(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
           code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

// What an open handle is, in the words of WhyNotAFile. The standard
// information is all it needs: GetFileInformationByHandle also asks for the
// volume's serial number, which costs Wine more than loading a library.
std::string KindOf(HANDLE h) {
    switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
        FILE_STANDARD_INFO info;
        if (::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && info.Directory)
            return "is a directory, not a regular file";
        return std::string();
    }
    case FILE_TYPE_CHAR:
        return "is a device, not a regular file";
    case FILE_TYPE_PIPE:
        return "is a pipe, not a regular file";
    default:
        return "is not a regular file";
    }
}

}  // namespace

std::string WhyNotAFile(const WString& path, bool* exists) {
    if (exists) *exists = true;
    // The reserved device names (NUL, CON, COM1, ...) stand for devices in
    // every folder; the full path shows them in the device namespace, without
    // anything being opened. Some of them cannot even be opened for no access.
    wchar_t full[MAX_PATH + 1];
    const DWORD n = ::GetFullPathNameW(path.c_str(), sizeof full / sizeof full[0], full, nullptr);
    if (n >= 4 && n < sizeof full / sizeof full[0] && WString(full, 4) == L"\\\\.\\")
        return "is a device, not a regular file";
    // No access asked for: enough to learn what it is, without acting on it.
    Handle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (!IsNotFound(code)) return LastErrorText();
        if (exists) *exists = false;
        return "no such file";
    }
    return KindOf(h.get());
}

bool ReadFile(const WString& path, std::string* content, std::string* error) {
    const std::string problem = WhyNotAFile(path);
    if (!problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        if (error) *error = IsNotFound(::GetLastError()) ? "no such file" : LastErrorText();
        return false;
    }
    const std::string kind = KindOf(file.get());  // it may have been replaced meanwhile
    if (!kind.empty()) {
        if (error) *error = kind;
        return false;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
            if (error) *error = LastErrorText();
            return false;
        }
        if (n == 0) break;
        data.append(buf, n);
    }
    if (content) content->swap(data);
    return true;
}

}  // namespace platform
