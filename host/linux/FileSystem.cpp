// Linux backend of the host library's files and folders: POSIX calls on UTF-8 paths.
#include "host/FileSystem.h"

#include "platform/Text.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace appcore {
namespace host {

namespace {
// The path's bytes, or an empty string, which no call here takes, for a path
// that no UTF-8 name spells.
std::string Spelled(const WString& path) {
    std::string file;
    return platform::PathToUtf8(path, &file) ? file : std::string();
}
}  // namespace

bool RemoveFile(const WString& path) {
    const std::string file = Spelled(path);
    return !file.empty() && unlink(file.c_str()) == 0;
}

bool MakeDirectory(const WString& path) {
    const std::string file = Spelled(path);
    return !file.empty() && mkdir(file.c_str(), 0755) == 0;
}
bool RemoveEmptyDirectory(const WString& path) {
    const std::string file = Spelled(path);
    return !file.empty() && rmdir(file.c_str()) == 0;
}

bool IsAbsolutePath(const WString& path) { return !path.empty() && path[0] == u'/'; }

WString AbsolutePath(const WString& path) {
    if (IsAbsolutePath(path)) return path;
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return path;
    std::string dir(cwd);
    free(cwd);
    if (dir.empty() || dir.back() != '/') dir += '/';
    // A current folder that no UTF-16 path spells: the relative path still
    // names the file, from there.
    WString folder;
    if (!platform::PathFromUtf8(dir, &folder)) return path;
    WString rest = path;
    while (rest.size() >= 2 && rest[0] == u'.' && rest[1] == u'/') rest.erase(0, 2);
    return folder + rest;
}

WString DirectoryOf(const WString& path) {
    size_t cut = path.rfind(u'/');
    return cut == WString::npos ? WString() : path.substr(0, cut + 1);
}

WString TempDirectory() {
    const char* dir = getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
    if (d.back() != '/') d += '/';
    // A TMPDIR that no UTF-16 path spells would lead elsewhere: the system's.
    WString folder;
    return platform::PathFromUtf8(d, &folder) ? folder : WString(u"/tmp/");
}

}  // namespace host
}  // namespace appcore
