// Linux backend of the dynamic library: dlopen, dlsym, dlclose, and the image's address range.
// dlopen and dlsym; a path reaches the system as UTF-8, a file loads only as checked.
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CheckedFiles.h"
#include "platform/FileSystem.h"
#include "ElfFile.h"
#include "Internal.h"

namespace platform {

namespace {

// The file a load is about: opened once, checked through this descriptor, and
// held open until the loader has mapped what it found at the path, so that
// its inode cannot pass to another file meanwhile.
struct OpenedFile {
    explicit OpenedFile(const std::string& path)
        // O_NONBLOCK: should a FIFO have taken the file's place since it was
        // looked at, the open does not wait for a writer.
        : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    Fd fd;
    struct stat st {};
};

// Why the opened file at path is no shared library this process can load;
// empty when it may be handed to the loader, which trusts what the file says:
// a file cut short or damaged must be caught here, and so must the libraries
// of its own that it needs (*own says whether it has any).
std::string CheckLibraryFile(const OpenedFile& file, const std::string& path, bool* own) {
    if (!S_ISREG(file.st.st_mode)) return "is not a regular file";
    const ElfFile elf = ReadElfFile(file.fd.get(), static_cast<uint64_t>(file.st.st_size));
    return elf.problem.empty() ? CheckOwnLibraries(path, elf, own) : elf.problem;
}

// The device and inode that /proc/self/maps gives for the mappings holding
// each address, or false when it cannot tell. The kernel's own account of a
// mapping, compared with its account of another, whatever the file system
// reports to stat (overlayfs reports other numbers there).
bool MappedFiles(const uintptr_t (&at)[2], std::string (&file)[2]) {
    FILE* maps = fopen("/proc/self/maps", "re");
    if (!maps) return false;
    int found = 0;
    char line[512];
    while (found < 2 && fgets(line, sizeof line, maps)) {
        const size_t length = strlen(line);
        const bool whole = length > 0 && line[length - 1] == '\n';
        unsigned long long from = 0, to = 0, inode = 0;
        char device[32];
        if (sscanf(line, "%llx-%llx %*s %*s %31s %llu", &from, &to, device, &inode) == 4) {
            for (int i = 0; i < 2; ++i)
                if (file[i].empty() && at[i] >= from && at[i] < to) {
                    file[i] = std::string(device) + " " + std::to_string(inode);
                    ++found;
                }
        }
        // The rest of a line longer than the buffer (a long path) is skipped.
        while (!whole && fgets(line, sizeof line, maps) && line[strlen(line) - 1] != '\n') {
        }
    }
    fclose(maps);
    return found == 2;
}

// Whether the image that the loader mapped for library is the opened file;
// true also where the system cannot tell, which leaves the loader's word.
bool LoadedFromFile(void* library, const OpenedFile& file) {
    uintptr_t begin = 0, end = 0;
    if (!LibraryImageRange(reinterpret_cast<LibraryHandle>(library), &begin, &end)) return true;
    const long page = sysconf(_SC_PAGESIZE);
    void* own = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_PRIVATE, file.fd.get(), 0);
    if (own == MAP_FAILED) return true;
    const uintptr_t at[2] = {begin, reinterpret_cast<uintptr_t>(own)};
    std::string mapped[2];
    const bool told = MappedFiles(at, mapped);
    munmap(own, static_cast<size_t>(page));
    return !told || mapped[0] == mapped[1];
}

LibraryHandle Loaded(void* h, std::string* error) {
    if (!h && error) {
        const char* why = dlerror();
        *error = why ? why : "unknown error";
    }
    return reinterpret_cast<LibraryHandle>(h);
}

// The same file with the same content, as far as the system's record of it
// tells: a write in place keeps the inode but moves the write time. (Not the
// change time, which a link or rename of the file moves too.)
bool Unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The loader also hands back, by its name alone, an object it still holds
// (one that cannot be unloaded) of a file since replaced at the path.
const char kReplaced[] =
    "what the loader took for the path is not the file that was checked: the file was replaced or written "
    "while it loaded, or an earlier file of that path is still loaded";

}  // namespace

LibraryHandle OpenLibrary(const IAPP_interface::WChar* path, std::string* error, CheckedFiles* checked) {
    if (!path || !*path) {
        // dlopen("") would hand back the program itself.
        if (error) *error = path ? "empty path" : "null path";
        return nullptr;
    }
    // The lossy conversion would hand the loader another file's name.
    std::string name;
    if (!PathToUtf8(path, &name)) {
        if (error) *error = kUnspellablePath;
        return nullptr;
    }
    // A name without a slash is the loader's to find along its search path
    // (LD_LIBRARY_PATH, the run path, its cache, the system folders), where
    // installed libraries live; searching the same way here could pick another
    // file than the loader does. Only a path names a file that can be checked,
    // and only a path is what the core's catalogue hands in.
    if (name.find('/') == std::string::npos) return Loaded(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL), error);

    const WString wide(path);
    auto refuse = [&](const std::string& problem) -> LibraryHandle {
        if (checked) checked->Forget(wide);
        if (error) *error = problem;
        return nullptr;
    };
    // Asked first, so that a FIFO or a device is never opened.
    const std::string notAFile = WhyNotAFile(wide);
    if (!notAFile.empty()) return refuse(notAFile);
    OpenedFile file(name);
    // The state from before the read, a change since shows as another; it
    // counts only where it is also that of the opened file (FileStateOf's
    // parts: device, inode, size, change and write times).
    FileState state;
    int64_t settled = 0;
    const bool stated = checked && FileStateOf(wide, &state, &settled);
    if (file.fd.get() < 0 || fstat(file.fd.get(), &file.st) != 0) return refuse(strerror(errno));
    auto ns = [](const struct timespec& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    };
    const FileState opened{{static_cast<uint64_t>(file.st.st_dev), static_cast<uint64_t>(file.st.st_ino),
                            static_cast<uint64_t>(file.st.st_size), ns(file.st.st_ctim), ns(file.st.st_mtim)}};
    const bool same = stated && state == opened;
    if (!same || !checked->Holds(wide, state)) {
        bool own = false;
        const std::string problem = CheckLibraryFile(file, name, &own);
        if (!problem.empty()) return refuse(problem);
        // Its own libraries can change without it.
        if (same && !own) checked->Remember(wide, state, settled);
    }
    // The loader opens the path again: a file put there, or written, since the
    // check is refused here, unread, where that can be seen before the load...
    struct stat now;
    if (stat(name.c_str(), &now) != 0 || !Unchanged(now, file.st)) return refuse(kReplaced);
    // A plug-in's symbols stay its own: RTLD_LOCAL keeps two plug-ins that
    // define the same export from binding to each other.
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    // ...and after it, where one put there within the last instants was
    // loaded instead, or the checked one written meanwhile: its constructors
    // have run, but it is let go again and goes no further.
    if (h && (!LoadedFromFile(h, file) || fstat(file.fd.get(), &now) != 0 || !Unchanged(now, file.st))) {
        dlclose(h);
        return refuse(kReplaced);
    }
    return Loaded(h, error);
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void CloseLibrary(LibraryHandle library) {
    if (library) dlclose(library);
}

namespace {
struct ImageSearch {
    const link_map* map;
    uintptr_t begin, end;
    bool found;
};

int SpanOfLoadSegments(dl_phdr_info* info, size_t, void* data) {
    ImageSearch& search = *static_cast<ImageSearch*>(data);
    if (info->dlpi_addr != search.map->l_addr || !info->dlpi_name || !search.map->l_name ||
        strcmp(info->dlpi_name, search.map->l_name) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t from = info->dlpi_addr + ph.p_vaddr, to = from + ph.p_memsz;
        if (!search.found || from < search.begin) search.begin = from;
        if (!search.found || to > search.end) search.end = to;
        search.found = true;
    }
    return 1;
}
}  // namespace

// glibc 2.35 and later find the object that holds an address, here its
// dynamic section, in logarithmic time: the walk over every loaded object
// that older ones need made each load cost more the more were loaded.
bool LibraryImageRange(LibraryHandle library, uintptr_t* begin, uintptr_t* end) {
    link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 35)
    dl_find_object found;
    if (map->l_ld && _dl_find_object(map->l_ld, &found) == 0 && found.dlfo_link_map == map) {
        *begin = reinterpret_cast<uintptr_t>(found.dlfo_map_start);
        *end = reinterpret_cast<uintptr_t>(found.dlfo_map_end);
        return *begin < *end;
    }
#endif
    ImageSearch search{map, 0, 0, false};
    dl_iterate_phdr(&SpanOfLoadSegments, &search);
    if (!search.found) return false;
    *begin = search.begin;
    *end = search.end;
    return true;
}

WString ExecutableDirectory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0) return WString();
    std::string path(buf, static_cast<size_t>(n));
    size_t cut = path.rfind('/');
    // A folder whose name is not UTF-8 has no UTF-16 path that leads back to it.
    WString folder;
    if (cut == std::string::npos || !PathFromUtf8(path.substr(0, cut + 1), &folder)) return WString();
    return folder;
}

WString LibraryFileName(const WString& baseName) { return u"lib" + baseName + u".so"; }

}  // namespace platform
