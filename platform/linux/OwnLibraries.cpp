// Linux backend of a plug-in's own libraries: found as the loader finds them, and checked.
// Only POSIX code belongs here. The libraries get the check that the plug-in
// gets: the loader maps them in the same load, trusting them as much; one
// damaged brings the process down as surely.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ElfFile.h"
#include "Internal.h"

namespace platform {

namespace {

// A path with $ORIGIN (${ORIGIN}) put as the folder of the library that
// has it. One with another token ($LIB, $PLATFORM) leads where only the
// loader knows: empty, left to the loader.
std::string Expand(std::string path, const std::string& origin) {
    for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
        for (size_t at; (at = path.find(token)) != std::string::npos;) path.replace(at, strlen(token), origin);
    }
    return path.find('$') == std::string::npos ? path : std::string();
}

// The folders of a run path, expanded.
std::vector<std::string> Folders(const std::string& runPath, const std::string& origin) {
    std::vector<std::string> folders;
    size_t from = 0;
    for (;;) {
        const size_t end = runPath.find(':', from);
        const std::string entry =
            Expand(runPath.substr(from, end == std::string::npos ? std::string::npos : end - from), origin);
        if (!entry.empty()) folders.push_back(entry);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return folders;
}

std::string FolderOf(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) absolute = std::string(cwd) + "/" + absolute;
    }
    const size_t cut = absolute.rfind('/');
    return cut == 0 ? "/" : absolute.substr(0, cut);
}

int NoteLoaded(dl_phdr_info* info, size_t, void* data) {
    auto& names = *static_cast<std::set<std::string>*>(data);
    if (info->dlpi_name && *info->dlpi_name) {
        const char* slash = strrchr(info->dlpi_name, '/');
        names.insert(slash ? slash + 1 : info->dlpi_name);
    }
    return 0;
}

// A library of the chain that leads to the one being searched for, with the
// run path (DT_RPATH) that its loads search.
struct Loader {
    std::string name, origin;
    const std::string* rPath;
};

class Search {
public:
    Search() {
        if (const char* env = getenv("LD_LIBRARY_PATH")) {
            // As the loader splits it, at colons and semicolons.
            std::string list(env);
            for (char& c : list)
                if (c == ';') c = ':';
            m_environment = Folders(list, std::string());
        }
    }

    // The libraries that the library at path (read as file) needs.
    std::string Needs(const std::string& path, const ElfFile& file, std::vector<Loader>& chain) {
        const std::string origin = FolderOf(path);
        chain.push_back(Loader{path, origin, file.runPath ? nullptr : file.rPath.get()});
        std::string problem;
        for (const std::string& needed : file.needed) {
            problem = Need(needed, file, origin, chain);
            if (!problem.empty()) break;
        }
        chain.pop_back();
        return problem;
    }

    bool own = false;

private:
    std::string Need(const std::string& needed, const ElfFile& file, const std::string& origin,
                     std::vector<Loader>& chain) {
        if (needed.find('/') != std::string::npos) {
            // A path of its own choosing, $ORIGIN put in as the loader does.
            const std::string path = Expand(needed, origin);
            return path.empty() ? std::string() : Candidate(needed, path, chain, nullptr);
        }
        std::vector<std::string> folders;
        if (file.runPath) {
            // LD_LIBRARY_PATH comes first, and is the environment's.
            for (const std::string& folder : m_environment)
                if (Exists(folder + "/" + needed)) return std::string();
            folders = Folders(*file.runPath, origin);
        } else {
            // DT_RPATH: this library's, then those of the libraries that led to it.
            for (auto loader = chain.rbegin(); loader != chain.rend(); ++loader) {
                if (!loader->rPath) continue;
                for (const std::string& folder : Folders(*loader->rPath, loader->origin)) folders.push_back(folder);
            }
        }
        for (const std::string& folder : folders) {
            if (!Exists(folder + "/" + needed)) continue;
            // The loader takes one of that name that it has loaded already.
            if (Loaded(needed)) return std::string();
            bool foreign = false;
            const std::string problem = Candidate(needed, folder + "/" + needed, chain, &foreign);
            // One of another kind the loader passes over, on to the next folder.
            if (!foreign) return problem;
        }
        return std::string();  // the system's to find, or to miss
    }

    // Looked up only when a folder of the plug-in's own has a file of the
    // name: most needs are the system's, found nowhere near the plug-in.
    bool Loaded(const std::string& name) {
        if (!m_listed) dl_iterate_phdr(&NoteLoaded, &m_loaded);
        m_listed = true;
        return m_loaded.count(name) != 0;
    }

    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // The file at path, if there is one; *foreign (when asked) says that it
    // is of another kind, so that the loader would look on.
    std::string Candidate(const std::string& needed, const std::string& path, std::vector<Loader>& chain,
                          bool* foreign) {
        if (foreign) *foreign = true;
        Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
        own = true;
        char real[PATH_MAX];
        const std::string key = realpath(path.c_str(), real) ? std::string(real) : path;
        if (!m_seen.insert(key).second) {
            if (foreign) *foreign = false;
            return std::string();  // met before: a library needed twice, or a loop
        }
        const ElfFile file = ReadElfFile(fd.get(), static_cast<uint64_t>(st.st_size));
        if (foreign) *foreign = !file.problem.empty() && file.foreign;
        if (foreign && *foreign) return std::string();
        std::string by;
        if (chain.size() > 1) by = ", which " + Base(chain.back().name) + " needs,";
        if (!file.problem.empty()) return "a library it needs, " + needed + " (" + path + ")" + by + " is " +
                                          (file.problem.compare(0, 2, "a ") == 0 || file.problem.compare(0, 3, "an ") == 0
                                               ? file.problem
                                               : "refused: " + file.problem);
        // Its own needs, found through its run path and those before it.
        if (chain.size() >= 16) return std::string();
        return Needs(path, file, chain);
    }

    static std::string Base(const std::string& path) {
        const size_t cut = path.rfind('/');
        return cut == std::string::npos ? path : path.substr(cut + 1);
    }

    std::set<std::string> m_loaded, m_seen;
    bool m_listed = false;
    std::vector<std::string> m_environment;
};

}  // namespace

std::string CheckOwnLibraries(const std::string& path, const ElfFile& file, bool* own) {
    if (own) *own = false;
    if (file.needed.empty()) return std::string();
    Search search;
    std::vector<Loader> chain;
    const std::string problem = search.Needs(path, file, chain);
    if (own) *own = search.own;
    return problem;
}

}  // namespace platform
