// Why a library that exists could not be loaded, in a user's words: which
// library it imports is missing, or of another architecture, where the
// loader's own message says little. One file per platform (linux/, win/).
#ifndef APPCORE_LOADFAILURE_H
#define APPCORE_LOADFAILURE_H

#include <string>

#include "platform/Text.h"

namespace appcore {

struct LoadFailure {
    std::string text;           // what follows "not a loadable library: "
    std::string missingImport;  // the file name of the missing import; empty when none was named
};

// For the library at path (a full path), which the loader refused with
// loaderError (as platform::OpenLibrary gives it).
LoadFailure ExplainLoadFailure(const platform::WString& path, const std::string& loaderError);

}  // namespace appcore

#endif  // APPCORE_LOADFAILURE_H
