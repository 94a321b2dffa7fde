// POSIX side: the dynamic loader names what it missed; its message is put
// in plainer words, with the remedy where the library lies beside the
// plug-in but no run path leads there.
#include "../LoadFailure.h"

#include "host/FileSystem.h"

namespace appcore {

LoadFailure ExplainLoadFailure(const platform::WString& path, const std::string& loaderError) {
    LoadFailure failure;
    // "<library>: cannot open shared object file: No such file or directory"
    const std::string cannotOpen = ": cannot open shared object file";
    const size_t cut = loaderError.find(cannotOpen);
    if (cut == std::string::npos || cut == 0) {
        // Anything else (an undefined symbol, a dependency of the wrong
        // class) reads well enough, without the plug-in's own path.
        const std::string self = platform::ToUtf8(path) + ": ";
        failure.text = loaderError.compare(0, self.size(), self) == 0 ? loaderError.substr(self.size()) : loaderError;
        return failure;
    }
    std::string library = loaderError.substr(0, cut);
    const size_t colon = library.rfind(": ");
    if (colon != std::string::npos) library = library.substr(colon + 2);
    failure.missingImport = library;
    failure.text = "it needs " + library +
                   ", which is not found: not on its run path, on LD_LIBRARY_PATH or in the system's library folders";
    if (library.find('/') == std::string::npos &&
        host::IsFile(host::DirectoryOf(path) + platform::FromUtf8(library)))
        failure.text += "; " + library +
                        " lies beside it, but the loader looks there only for a plug-in linked with a run path of"
                        " $ORIGIN (-Wl,-rpath,'$ORIGIN')";
    return failure;
}

}  // namespace appcore
