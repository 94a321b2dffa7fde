// Win32 side of appcore watch's file watcher: ReadDirectoryChangesW on each
// watched file's folder, and the stop request from the console's control
// events.
#include "../FileWatcher.h"

#include <windows.h>

#include <map>
#include <set>

namespace appcore {

namespace {

// The system's text ends in a full stop and a line break, which are cut so that it fits at the end
// of a message. A code without a text gives "error " and its number.
std::string LastError(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return platform::ToUtf8(message);
}

// For map keys only, as file names are compared without regard to case; files and folders are
// opened under the caller's spelling.
std::wstring Lower(std::wstring s) {
    if (!s.empty()) ::CharLowerBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

// The folder keeps its trailing slash: "C:\p.dll" gives "C:\" and "p.dll", where "C:" alone would
// mean the drive's current folder.
void Split(const std::wstring& path, std::wstring* folder, std::wstring* name) {
    const size_t slash = path.find_last_of(L"\\/");
    *folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
    *name = slash == std::wstring::npos ? path : path.substr(slash + 1);
}

const DWORD kNotify = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                      FILE_NOTIFY_CHANGE_CREATION;

}  // namespace

// Arm starts a folder's read, its completion signals the event, and Wait decodes the buffer and
// arms the folder again. Wait collects the paths in changed and hands them over before it returns.
struct FileWatcher::Impl {
    // One folder, read by an overlapped ReadDirectoryChangesW that is
    // always outstanding.
    struct Folder {
        HANDLE handle = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        OVERLAPPED overlapped = {};
        alignas(DWORD) char buffer[32768];
        std::map<std::wstring, platform::WString> files;  // by lower-case name

        // Cancelling only asks for the end of the read; the waiting GetOverlappedResult returns
        // once it has ended. Until then the system may write to buffer and overlapped, so neither
        // may be freed. CancelIo reaches only requests of the calling thread, so a Folder has to
        // be dropped on the thread that armed it.
        ~Folder() {
            if (handle != INVALID_HANDLE_VALUE) {
                ::CancelIo(handle);
                DWORD n = 0;
                ::GetOverlappedResult(handle, &overlapped, &n, TRUE);
                ::CloseHandle(handle);
            }
            if (event) ::CloseHandle(event);
        }
        // The event is reset and the last result cleared before the new read starts. Subfolders
        // are left out.
        bool Arm() {
            ::ResetEvent(event);
            overlapped = OVERLAPPED();
            overlapped.hEvent = event;
            return ::ReadDirectoryChangesW(handle, buffer, sizeof buffer, FALSE, kNotify, nullptr, &overlapped, nullptr) != 0;
        }
    };
    // Held by pointer: a pending read knows the addresses of overlapped and buffer, so a Folder
    // must not move. Add moves only the pointer.
    std::map<std::wstring, std::unique_ptr<Folder>> folders;  // by lower-case path
    std::set<platform::WString> changed;
};

FileWatcher::FileWatcher() : m_pImpl(new Impl) {}
FileWatcher::~FileWatcher() = default;

bool FileWatcher::Add(const platform::WString& file, std::string* error) {
    std::wstring folder, name;
    Split(file, &folder, &name);
    std::unique_ptr<Impl::Folder>& f = m_pImpl->folders[Lower(folder)];
    if (!f) {
        std::unique_ptr<Impl::Folder> made(new Impl::Folder);
        // A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS. All sharing is granted, so
        // that the open handle does not keep others from working in the folder.
        made->handle = ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        // Manual reset, so that the event is still signalled when Wait, after its common wait,
        // asks each folder in turn.
        made->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (made->handle == INVALID_HANDLE_VALUE || !made->event || !made->Arm()) {
            *error = "cannot watch the folder \"" + platform::ToUtf8(folder) + "\": " + LastError(::GetLastError());
            // The lookup above made an empty slot; left in place, it would have Wait follow a null
            // pointer.
            m_pImpl->folders.erase(Lower(folder));
            return false;
        }
        f = std::move(made);
    }
    f->files[Lower(name)] = file;
    return true;
}

void FileWatcher::Remove(const platform::WString& file) {
    std::wstring folder, name;
    Split(file, &folder, &name);
    auto it = m_pImpl->folders.find(Lower(folder));
    if (it == m_pImpl->folders.end()) return;
    it->second->files.erase(Lower(name));
    // Dropping the last file's folder runs its destructor, which ends the pending read.
    if (it->second->files.empty()) m_pImpl->folders.erase(it);
}

void FileWatcher::Wait(uint32_t ms, std::vector<platform::WString>* changed) {
    std::vector<HANDLE> events;
    std::vector<Impl::Folder*> folders;
    for (auto& f : m_pImpl->folders) {
        if (events.size() == MAXIMUM_WAIT_OBJECTS) break;
        events.push_back(f.second->event);
        folders.push_back(f.second.get());
    }
    if (events.empty()) {
        ::Sleep(ms);
    } else if (::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, ms) != WAIT_TIMEOUT) {
        // The common wait tells of one signalled event, but several may be, so each is asked
        // without waiting.
        for (Impl::Folder* f : folders) {
            if (::WaitForSingleObject(f->event, 0) != WAIT_OBJECT_0) continue;
            DWORD n = 0;
            const bool ok = ::GetOverlappedResult(f->handle, &f->overlapped, &n, FALSE) != 0;
            if (!ok || n == 0) {
                // The buffer overflowed: any of them may have changed.
                for (const auto& file : f->files) m_pImpl->changed.insert(file.second);
            } else {
                for (DWORD at = 0;;) {
                    const FILE_NOTIFY_INFORMATION* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(f->buffer + at);
                    // The length is in bytes and no zero ends the name: 10 bytes are the 5
                    // characters of "p.dll".
                    const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
                    auto file = f->files.find(Lower(name));
                    if (file != f->files.end()) m_pImpl->changed.insert(file->second);
                    if (!info->NextEntryOffset) break;
                    at += info->NextEntryOffset;
                }
            }
            // Only now that the buffer is decoded, as the new read writes over it. Changes made in
            // between are kept by the system for the open handle and come with that read.
            f->Arm();
        }
    }
    changed->insert(changed->end(), m_pImpl->changed.begin(), m_pImpl->changed.end());
    m_pImpl->changed.clear();
}

bool FileWatcher::Writing(const platform::WString& file) const {
    // Refused while any handle to it may write: the system knows every
    // writer, a mapping's included.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Closed at once, since this handle itself keeps others from opening the file for writing.
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return false;
    }
    // A file that is missing, or refused for another reason, does not count as being written.
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

FileStamp StampOf(const platform::WString& path) {
    FileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return stamp;
    stamp.exists = true;
    stamp.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // Two 32-bit halves of one count of 100-nanosecond steps: high 1 and low 5 give 4294967301.
    stamp.writeTime = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return stamp;
}

// FALSE lets the copy replace a target that exists.
bool CopyFileTo(const platform::WString& from, const platform::WString& to, std::string* error) {
    if (::CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
    *error = "cannot copy \"" + platform::ToUtf8(from) + "\" to \"" + platform::ToUtf8(to) + "\": " + LastError(::GetLastError());
    return false;
}

namespace {

// Set by the console's handler thread, read by the watching one.
volatile LONG g_StopEvent = -1;

BOOL WINAPI OnConsoleEvent(DWORD type) {
    ::InterlockedExchange(&g_StopEvent, static_cast<LONG>(type));
    // For a close, the system ends the process once this returns: give the
    // watching thread the time to shut down in order.
    if (type == CTRL_CLOSE_EVENT) ::Sleep(4000);
    // Marks the event as handled; otherwise the default handler would end the process at Ctrl-C.
    return TRUE;
}

}  // namespace

StopRequest::StopRequest() {
    ::InterlockedExchange(&g_StopEvent, -1);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopRequest::~StopRequest() { ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

// CTRL_C_EVENT is 0, which is why -1 stands for no event.
const char* StopRequest::Heard() const {
    // Exchanging -1 for -1 changes nothing, which makes this an atomic read; the event stays for
    // later calls.
    switch (::InterlockedCompareExchange(&g_StopEvent, -1, -1)) {
        case CTRL_C_EVENT: return "Ctrl-C";
        case CTRL_BREAK_EVENT: return "Ctrl-Break";
        case CTRL_CLOSE_EVENT: return "console closed";
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: return "system shutting down";
        default: return nullptr;
    }
}

}  // namespace appcore
