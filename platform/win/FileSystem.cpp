// Windows backend of the file checks: files looked at before a load, their state, and read whole.
#include "platform/FileSystem.h"
#include "FileLook.h"
#include "Internal.h"

#include <string.h>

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

// The file system's index of an open file (FileInternalInformation), where
// ntdll answers for it.
bool FileIndex(HANDLE file, uint64_t* index) {
    struct Status {
        LONG_PTR status;
        ULONG_PTR information;
    } io;
    typedef LONG(WINAPI * Query)(HANDLE, Status*, void*, ULONG, int);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const Query query = ntdll ? reinterpret_cast<Query>(reinterpret_cast<void*>(
                                    ::GetProcAddress(ntdll, "NtQueryInformationFile")))
                              : nullptr;
    LARGE_INTEGER value;
    const int kFileInternalInformation = 6;
    if (!query || query(file, &io, &value, sizeof value, kFileInternalInformation) < 0) return false;
    *index = static_cast<uint64_t>(value.QuadPart);
    return true;
}

// How often an open that another open's sharing refused is tried again
// (about a tenth of a second in all): a rename holds its file for a moment.
const int kBusyTries = 100;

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
FileLook LookAtFile(const WString& path, HANDLE* file, uint64_t* size, std::string* problem, bool* exists) {
    *file = INVALID_HANDLE_VALUE;
    *exists = true;
    if (IsDevicePath(path)) {
        *problem = kDevice;
        return FileLook::kNotAFile;
    }
    Handle opened;
    DWORD code = ERROR_SUCCESS;
    for (int tries = 0;; ++tries) {
        opened.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        code = opened.valid() ? ERROR_SUCCESS : ::GetLastError();
        if (code != ERROR_SHARING_VIOLATION || tries == kBusyTries) break;
        ::Sleep(tries < 10 ? 0 : 1);
    }
    if (code == ERROR_SHARING_VIOLATION) {
        *problem = "is open elsewhere for writing, deleting or renaming, and cannot be held unchanged while it loads";
        return FileLook::kBusy;
    }
    if (opened.get() == INVALID_HANDLE_VALUE) {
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

// The file's id says which file it is, wherever it was renamed to; the time
// of change moves with every write and every change of its times, and no
// program sets it back. The id is the file system's 64-bit index, which
// NtQueryInformationFile gives from the file's own record: the volume's
// serial number, which FileIdInfo and GetFileInformationByHandle add to it,
// costs Wine half a library load to find, and the path that the state is
// kept under, with the file's id and time of change, already tells a file
// on another volume apart.
bool FileStateOfOpen(HANDLE file, FileState* state, int64_t* settledSeconds) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return false;
    if (standard.Directory || (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) return false;
    uint64_t id = 0;
    if (!FileIndex(file, &id)) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(file, &info)) return false;
        id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    const uint64_t written = static_cast<uint64_t>(basic.LastWriteTime.QuadPart),
                   changed = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    *state = FileState{{id, static_cast<uint64_t>(standard.EndOfFile.QuadPart), basic.FileAttributes, written, changed}};
    FILETIME clock;
    ::GetSystemTimeAsFileTime(&clock);
    const uint64_t now = (static_cast<uint64_t>(clock.dwHighDateTime) << 32) | clock.dwLowDateTime,
                   last = changed > written ? changed : written;
    *settledSeconds = now > last ? static_cast<int64_t>((now - last) / 10000000u) : 0;  // 100 ns units
    return true;
}

bool FileStateOf(const WString& path, FileState* state, int64_t* settledSeconds) {
    if (IsDevicePath(path)) return false;
    // Attributes only: no access to the content, and no sharing denied.
    Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && ::GetFileType(h.get()) == FILE_TYPE_DISK && FileStateOfOpen(h.get(), state, settledSeconds);
}

bool ReadFile(const WString& path, std::string* content, std::string* error) {
    std::string problem;
    bool exists;
    HANDLE opened;
    uint64_t size = 0;
    if (LookAtFile(path, &opened, &size, &problem, &exists) != FileLook::kOpen) {
        if (error) *error = problem;
        return false;
    }
    Handle file(opened);
    return ReadAll(file.get(), size, content, error);
}

}  // namespace platform
