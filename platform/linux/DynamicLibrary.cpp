// POSIX backend: only POSIX code belongs here.
#include "../DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <limits.h>
#include <unistd.h>

namespace platform {

LibraryHandle OpenLibrary(const IAPP_interface::WChar* path, std::string* error) {
    if (!path) {
        if (error) *error = "null path";
        return nullptr;
    }
    // A plug-in's symbols stay its own: RTLD_LOCAL keeps two plug-ins that
    // define the same export from binding to each other.
    void* h = dlopen(ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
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

bool LibraryImageRange(LibraryHandle library, uintptr_t* begin, uintptr_t* end) {
    link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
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
