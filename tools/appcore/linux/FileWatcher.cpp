// Linux side of appcore watch's file watcher: inotify on each watched
// file's folder, and the stop request from SIGINT and SIGTERM.
#include "../FileWatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

namespace appcore {

namespace {

std::string Errno(int e) { return strerror(e); }

// The folder loses its trailing slash, except for the root: "/opt/p.so" gives "/opt" and "p.so",
// "/p.so" gives "/" and "p.so", a bare "p.so" gives "." and "p.so".
void Split(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Watches sit on folders, so a file that is renamed over, or deleted and made again, is still seen
// under its name. Add and Remove keep the table of folders; Wait looks each event up there and
// updates both sets.
struct FileWatcher::Impl {
    int fd = -1;
    struct Folder {
        std::string path;
        // The key is the bare name an event carries, the value the path as Add was given it, which
        // is what Wait reports.
        std::map<std::string, platform::WString> files;  // by name in the folder
    };
    std::map<int, Folder> folders;  // by watch descriptor
    std::set<platform::WString> changed;
    // Modified, or made, since it was last closed after writing.
    std::set<platform::WString> writing;
};

// Non-blocking, so that Wait can read until the queue is empty without hanging on the last read. A
// failure leaves fd negative: Add then reports it and Wait merely sleeps.
FileWatcher::FileWatcher() : m_pImpl(new Impl) { m_pImpl->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

FileWatcher::~FileWatcher() {
    if (m_pImpl->fd >= 0) close(m_pImpl->fd);
}

bool FileWatcher::Add(const platform::WString& file, std::string* error) {
    if (m_pImpl->fd < 0) {
        *error = "inotify is not available: " + Errno(errno);
        return false;
    }
    std::string folder, name;
    Split(platform::ToUtf8(file), &folder, &name);
    // A write in place, a rename onto the name, a new file under it.
    const int wd = inotify_add_watch(m_pImpl->fd, folder.c_str(),
                                     IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ATTRIB);
    if (wd < 0) {
        *error = "cannot watch the folder \"" + folder + "\": " + Errno(errno);
        return false;
    }
    // inotify gives a folder it already watches the same descriptor again, so a second file there
    // joins the first one's entry.
    Impl::Folder& f = m_pImpl->folders[wd];
    f.path = folder;
    f.files[name] = file;
    return true;
}

void FileWatcher::Remove(const platform::WString& file) {
    std::string folder, name;
    Split(platform::ToUtf8(file), &folder, &name);
    for (auto it = m_pImpl->folders.begin(); it != m_pImpl->folders.end(); ++it) {
        if (it->second.path != folder) continue;
        it->second.files.erase(name);
        if (it->second.files.empty()) {
            inotify_rm_watch(m_pImpl->fd, it->first);
            m_pImpl->folders.erase(it);
        }
        // The erase above may have invalidated the iterator, so the loop must not advance it.
        return;
    }
}

// Any event in a watched folder ends the wait early, even one about a file nobody added; *changed
// may then gain nothing. New paths are appended to what it holds.
void FileWatcher::Wait(uint32_t ms, std::vector<platform::WString>* changed) {
    if (m_pImpl->fd >= 0) {
        pollfd p = {m_pImpl->fd, POLLIN, 0};
        // Gives 0 when the time is up and -1 when a signal interrupts it, so a stop request gets
        // the caller back before ms has passed.
        if (poll(&p, 1, static_cast<int>(ms)) > 0) {
            alignas(inotify_event) char buffer[16384];
            for (;;) {
                const ssize_t n = read(m_pImpl->fd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t at = 0; at < n;) {
                    const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    // len counts the zeros that pad the name: "p.so" padded to 16 bytes puts the
                    // next event 32 bytes on. Advancing before the checks lets every continue
                    // below move on.
                    at += sizeof(inotify_event) + e->len;
                    if (e->mask & IN_Q_OVERFLOW) {
                        // Events were lost, of any folder: every file may
                        // have changed, and its writers' closes went by.
                        for (const auto& folder : m_pImpl->folders)
                            for (const auto& f : folder.second.files) m_pImpl->changed.insert(f.second);
                        m_pImpl->writing.clear();
                        continue;
                    }
                    auto folder = m_pImpl->folders.find(e->wd);
                    // Events queued before Remove still arrive afterwards, with a descriptor the
                    // table no longer has.
                    if (folder == m_pImpl->folders.end()) continue;
                    // Without a name the event concerns the folder itself.
                    if (!e->len) continue;
                    auto file = folder->second.files.find(e->name);
                    if (file == folder->second.files.end()) continue;
                    m_pImpl->changed.insert(file->second);
                    // Create, modify, modify, close: the first three keep the file in writing, the
                    // close takes it out, and changed holds it once. An attribute change alone
                    // leaves writing as it was.
                    if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE))
                        m_pImpl->writing.erase(file->second);
                    else if (e->mask & (IN_MODIFY | IN_CREATE))
                        m_pImpl->writing.insert(file->second);
                }
            }
        }
    } else {
        usleep(ms * 1000);
    }
    changed->insert(changed->end(), m_pImpl->changed.begin(), m_pImpl->changed.end());
    m_pImpl->changed.clear();
}

// Answers from the events Wait has read so far, so it is as fresh as the last Wait.
bool FileWatcher::Writing(const platform::WString& file) const { return m_pImpl->writing.count(file) != 0; }

FileStamp StampOf(const platform::WString& path) {
    FileStamp stamp;
    struct stat st;
    if (stat(platform::ToUtf8(path).c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.size = static_cast<uint64_t>(st.st_size);
    // Nanoseconds in one number: 12 s and 5 ns give 12000000005, so two writes within one second
    // can still differ.
    stamp.writeTime = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return stamp;
}

bool CopyFileTo(const platform::WString& from, const platform::WString& to, std::string* error) {
    const std::string source = platform::ToUtf8(from), target = platform::ToUtf8(to);
    // Closes both descriptors on every way out, the early returns included.
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) close(fd);
        }
    } in{open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        *error = "cannot read \"" + source + "\": " + Errno(errno);
        return false;
    }
    // A fresh file, never the one a running image maps.
    unlink(target.c_str());
    Fd out{open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755)};
    if (out.fd < 0) {
        *error = "cannot write \"" + target + "\": " + Errno(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in.fd, buffer, sizeof buffer);
        // The stop handler is installed without SA_RESTART, so a signal can break off a call; it
        // is repeated rather than failing the copy.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read \"" + source + "\": " + Errno(errno);
            return false;
        }
        if (n == 0) break;
        // A write may take less than it is offered: after 40000 of 65536 bytes, the next one
        // offers the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out.fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                *error = "cannot write \"" + target + "\": " + Errno(errno);
                return false;
            }
            done += w;
        }
    }
    return true;
}

namespace {

// Written by the signal handler, read by the watching thread.
volatile sig_atomic_t g_StopSignal = 0;

void OnStopSignal(int sig) { g_StopSignal = sig; }

// One slot for each entry of kStopSignals, at the same index. Only one StopRequest may live at a
// time: a second would save OnStopSignal here over the handlers to be restored.
struct sigaction g_Previous[2];
const int kStopSignals[2] = {SIGINT, SIGTERM};

}  // namespace

StopRequest::StopRequest() {
    // Cleared before the handlers go in; afterwards, it could wipe out a signal that had just
    // come.
    g_StopSignal = 0;
    for (int i = 0; i < 2; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(kStopSignals[i], &action, &g_Previous[i]);
    }
}

StopRequest::~StopRequest() {
    for (int i = 0; i < 2; ++i) sigaction(kStopSignals[i], &g_Previous[i], nullptr);
}

const char* StopRequest::Heard() const {
    // Read once, so that both comparisons see the same value. It is not cleared: later calls still
    // hear the stop.
    const int sig = g_StopSignal;
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : nullptr;
}

}  // namespace appcore
