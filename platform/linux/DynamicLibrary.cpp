// POSIX backend: only POSIX code belongs here.
#include "../DynamicLibrary.h"

#include <dlfcn.h>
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
