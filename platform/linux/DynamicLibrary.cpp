// dlopen and dlsym; paths reach the file system as UTF-8.
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CheckedFiles.h"
#include "platform/FileSystem.h"
#include "ElfFile.h"
#include "Internal.h"

namespace platform {

namespace {

// Why the file at path is no shared library this process can load; empty when
// it may be handed to the loader, which trusts what the file says: a file
// cut short or damaged must be caught here, and so must the libraries of
// its own that it needs (*own says whether it has any). (A file changed
// between this check and the load is beyond what any check sees.)
std::string CheckLibraryFile(const std::string& path, bool* own) {
    const std::string notAFile = WhyNotAFile(FromUtf8(path));
    if (!notAFile.empty()) return notAFile;
    // O_NONBLOCK: should a FIFO have taken the file's place since, the open
    // does not wait for a writer.
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return strerror(errno);
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    const ElfFile elf = ReadElfFile(fd.get(), static_cast<uint64_t>(st.st_size));
    return elf.problem.empty() ? CheckOwnLibraries(path, elf, own) : elf.problem;
}

}  // namespace

LibraryHandle OpenLibrary(const IAPP_interface::WChar* path, std::string* error, CheckedFiles* checked) {
    if (!path || !*path) {
        // dlopen("") would hand back the program itself.
        if (error) *error = path ? "empty path" : "null path";
        return nullptr;
    }
    const std::string file = ToUtf8(path);
    // A name without a slash is the loader's to find along its search path
    // (LD_LIBRARY_PATH, the run path, its cache, the system folders), where
    // installed libraries live; searching the same way here could pick another
    // file than the loader does. Only a path names a file that can be checked,
    // and only a path is what the core's catalogue hands in.
    if (file.find('/') != std::string::npos) {
        const WString wide(path);
        FileState state;
        int64_t settled = 0;
        const bool stated = checked && FileStateOf(wide, &state, &settled);
        if (!stated || !checked->Holds(wide, state)) {
            bool own = false;
            const std::string problem = CheckLibraryFile(file, &own);
            if (!problem.empty()) {
                if (checked) checked->Forget(wide);
                if (error) *error = problem;
                return nullptr;
            }
            // The state from before the read: a change since shows as
            // another. Its own libraries can change without it.
            if (stated && !own) checked->Remember(wide, state, settled);
        }
    }
    // A plug-in's symbols stay its own: RTLD_LOCAL keeps two plug-ins that
    // define the same export from binding to each other.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        const char* why = dlerror();
        *error = why ? why : "unknown error";
    }
    return reinterpret_cast<LibraryHandle>(h);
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
    return cut == std::string::npos ? WString() : FromUtf8(path.substr(0, cut + 1));
}

WString LibraryFileName(const WString& baseName) { return u"lib" + baseName + u".so"; }

}  // namespace platform
