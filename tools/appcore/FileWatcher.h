// What appcore watch needs of the system to notice that a file changed, and
// to hear that it is to stop: one file per platform (linux/, win/).
#ifndef APPCORE_FILEWATCHER_H
#define APPCORE_FILEWATCHER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace appcore {

// Watches files through their folders, so that a file replaced by a rename
// is seen as well as one written in place. Paths are absolute, and are
// reported exactly as they were added. Used on one thread.
class FileWatcher {
public:
    FileWatcher();
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // False, with *error, when the file's folder cannot be watched.
    bool Add(const platform::WString& file, std::string* error);
    void Remove(const platform::WString& file);
    // Waits at most ms for a change of a watched file, then adds every file
    // that changed since the last call to *changed (each once).
    void Wait(uint32_t ms, std::vector<platform::WString>* changed);
    // Whether someone has the watched file open for writing now: a writer
    // that writes through a mapping may be silent for long.
    bool Writing(const platform::WString& file) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// What a file looks like now, to tell whether it is still being written:
// its size and the time of its last write. exists is false for a path that
// names nothing.
struct FileStamp {
    bool exists = false;
    uint64_t size = 0;
    uint64_t writeTime = 0;  // in the system's own unit

    bool operator==(const FileStamp& o) const { return exists == o.exists && size == o.size && writeTime == o.writeTime; }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
FileStamp StampOf(const platform::WString& path);

// Copies a file, replacing the target; false with *error when it could not.
bool CopyFileTo(const platform::WString& from, const platform::WString& to, std::string* error);

// Hears Ctrl-C and a request to end (SIGINT and SIGTERM; the console's
// Ctrl-C, Ctrl-Break and close) while it exists, and keeps the process
// alive so that the caller can shut down in order. One at a time.
class StopRequest {
public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // The request heard, if any: "SIGINT", "Ctrl-C", ...; null for none.
    const char* Heard() const;
};

}  // namespace appcore

#endif  // APPCORE_FILEWATCHER_H
