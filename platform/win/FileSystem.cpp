#include "platform/FileSystem.h"
#include "Internal.h"
#include "PeFile.h"

namespace platform {

namespace {

// The system's words for an error code (GetLastError()'s by default);
// "error <n>" where it has none.
std::string LastErrorText(DWORD code = ::GetLastError()) {
    std::string text = SystemErrorText(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

bool IsNotFound(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
           code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

// What an open handle is, in the words of WhyNotAFile, and a regular
// file's size in *size (when given). The standard information is all it
// needs: GetFileInformationByHandle also asks for the volume's serial
// number, which costs Wine more than loading a library.
std::string KindOf(HANDLE h, uint64_t* size = nullptr) {
    switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
        FILE_STANDARD_INFO info;
        if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) {
            LARGE_INTEGER n;
            if (size) *size = ::GetFileSizeEx(h, &n) && n.QuadPart > 0 ? static_cast<uint64_t>(n.QuadPart) : 0;
            return std::string();
        }
        if (info.Directory) return "is a directory, not a regular file";
        if (size) *size = info.EndOfFile.QuadPart > 0 ? static_cast<uint64_t>(info.EndOfFile.QuadPart) : 0;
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

// The reserved device names (NUL, CON, COM1, ...) stand for devices in
// every folder; the full path shows them in the device namespace, without
// anything being opened. Some of them cannot even be opened for no access.
bool IsDevicePath(const WString& path) {
    wchar_t full[MAX_PATH + 1];
    const DWORD n = ::GetFullPathNameW(path.c_str(), sizeof full / sizeof full[0], full, nullptr);
    return n >= 4 && n < sizeof full / sizeof full[0] && WString(full, 4) == L"\\\\.\\";
}

const char kDevice[] = "is a device, not a regular file";

// An open file read from its start, in a buffer of the size it said it
// had, and on until the end should it have grown since.
bool ReadAll(HANDLE file, uint64_t size, std::string* content, std::string* error) {
    std::string data;
    if (size < (uint64_t(1) << 31)) data.resize(static_cast<size_t>(size));
    size_t have = 0;
    for (;;) {
        char more[4096];
        const bool full = have == data.size();
        DWORD n = 0;
        if (!::ReadFile(file, full ? more : &data[have], full ? sizeof more : static_cast<DWORD>(data.size() - have),
                        &n, nullptr)) {
            if (error) *error = LastErrorText();
            return false;
        }
        if (n == 0) break;
        if (full) data.append(more, n);
        have += n;
    }
    data.resize(have);
    if (content) content->swap(data);
    return true;
}

}  // namespace

std::string WhyNotAFile(const WString& path, bool* exists) {
    if (exists) *exists = true;
    if (IsDevicePath(path)) return kDevice;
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

// Opened once, for reading: whatever that open cannot take (a directory, a
// file this process may not read, one that is not there) is left to
// WhyNotAFile, which says what it is without reading it.
FileLook LookAtFile(const WString& path, bool vetted, HANDLE* file, uint64_t* size, std::string* problem,
                    bool* exists) {
    *file = INVALID_HANDLE_VALUE;
    *exists = true;
    if (!vetted && IsDevicePath(path)) {
        *problem = kDevice;
        return FileLook::kNotAFile;
    }
    Handle opened(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (opened.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        *problem = WhyNotAFile(path, exists);
        if (!problem->empty()) return FileLook::kNotAFile;
        *problem = IsNotFound(code) ? "no such file" : LastErrorText(code);
        return FileLook::kUnread;
    }
    *problem = KindOf(opened.get(), size);
    if (!problem->empty()) return FileLook::kNotAFile;
    *file = opened.release();
    return FileLook::kOpen;
}

bool FileStateOf(const WString& path, FileState* state, int64_t* settledSeconds) {
    // First, so that a path this took for a file is vetted for LookAtFile.
    if (IsDevicePath(path)) return false;
    // Under Wine the attributes come from the file system directly, without
    // a request to its server.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
    auto value = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
    const uint64_t created = value(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime),
                   written = value(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    *state = FileState{{data.dwFileAttributes, value(data.nFileSizeHigh, data.nFileSizeLow), created, written, 0}};
    FILETIME clock;
    ::GetSystemTimeAsFileTime(&clock);
    const uint64_t now = value(clock.dwHighDateTime, clock.dwLowDateTime), last = created > written ? created : written;
    *settledSeconds = now > last ? static_cast<int64_t>((now - last) / 10000000u) : 0;  // 100 ns units
    return true;
}

bool ReadFile(const WString& path, std::string* content, std::string* error) {
    std::string problem;
    bool exists;
    HANDLE opened;
    uint64_t size = 0;
    if (LookAtFile(path, false, &opened, &size, &problem, &exists) != FileLook::kOpen) {
        if (error) *error = problem;
        return false;
    }
    Handle file(opened);
    return ReadAll(file.get(), size, content, error);
}

}  // namespace platform
