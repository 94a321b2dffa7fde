// POSIX backend: only POSIX code belongs here.
#include "../DynamicLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "../FileSystem.h"
#include "Fd.h"

namespace platform {

namespace {

// The ELF identity of this process: a library of any other is refused.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = __BYTE_ORDER == __LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t kMachine = EM_S390;
#else
constexpr uint16_t kMachine = EM_NONE;  // unknown here: the loader alone judges
#endif

// False when the bytes cannot all be read; then *error says why.
bool ReadAt(int fd, void* buffer, size_t size, off_t offset, std::string* error) {
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? std::string("cannot be read: ") + strerror(errno)
                           : std::string("the file shrank while it was read");
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Why the file at path is no shared library this process can load; empty when
// it may be handed to the loader. The loader maps every segment from the file
// and faults (SIGBUS) on the first page that lies past its end, so a file cut
// short must be caught here: each segment's bytes must lie within the file.
// (A file cut between this check and the load is beyond what any check sees.)
std::string CheckLibraryFile(const std::string& path) {
    const std::string notAFile = WhyNotAFile(FromUtf8(path));
    if (!notAFile.empty()) return notAFile;
    // O_NONBLOCK: should a FIFO have taken the file's place since, the open
    // does not wait for a writer.
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return strerror(errno);
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    std::string readError;
    ElfW(Ehdr) header;
    const size_t have = size < sizeof header ? static_cast<size_t>(size) : sizeof header;
    memset(&header, 0, sizeof header);
    if (!ReadAt(fd.get(), &header, have, 0, &readError)) return readError;
    if (size == 0) return "the file is empty";
    if (memcmp(header.e_ident, ELFMAG, have < SELFMAG ? have : SELFMAG) != 0)
        return "not an ELF file, so no shared library";
    if (have < sizeof header)
        return "the file is cut short: " + Bytes(size) + ", too few for the ELF header";
    if (header.e_ident[EI_CLASS] != kClass)
        return std::string("built for ") + (header.e_ident[EI_CLASS] == ELFCLASS32 ? "32-bit" : "other") +
               " programs, and this one is " + (kClass == ELFCLASS64 ? "64-bit" : "32-bit");
    if (header.e_ident[EI_DATA] != kByteOrder) return "built for a machine of the other byte order";
    if (kMachine != EM_NONE && header.e_machine != kMachine)
        return "built for another kind of processor (ELF machine " + std::to_string(header.e_machine) + ")";
    if (header.e_type != ET_DYN)
        return header.e_type == ET_EXEC  ? "a program, not a shared library"
               : header.e_type == ET_REL ? "an object file, not a shared library"
                                         : "not a shared library (ELF type " + std::to_string(header.e_type) + ")";
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0)
        return "a damaged ELF file: its header describes no usable program headers";

    const uint64_t tableSize = uint64_t(header.e_phnum) * sizeof(ElfW(Phdr));
    if (header.e_phoff > size || tableSize > size - header.e_phoff)
        return "the file is cut short: " + Bytes(size) + ", too few for its program headers";
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!ReadAt(fd.get(), segments.data(), tableSize, static_cast<off_t>(header.e_phoff), &readError))
        return readError;
    uint64_t needed = 0;
    for (const ElfW(Phdr)& s : segments) {
        if (s.p_type == PT_NULL || s.p_filesz == 0) continue;
        const uint64_t end = uint64_t(s.p_offset) + uint64_t(s.p_filesz);
        if (end < s.p_offset) return "a damaged ELF file: a segment ends beyond any file size";
        if (end > needed) needed = end;
    }
    if (needed > size) return "the file is cut short: " + Bytes(size) + ", where its contents need " + Bytes(needed);
    return std::string();
}

}  // namespace

LibraryHandle OpenLibrary(const IAPP_interface::WChar* path, std::string* error) {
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
        const std::string problem = CheckLibraryFile(file);
        if (!problem.empty()) {
            if (error) *error = problem;
            return nullptr;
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
