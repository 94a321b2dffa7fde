// The catalogue file: UTF-8 text, one "name = path" a line, # comments.
#ifndef APPCORE_CATALOGUE_H
#define APPCORE_CATALOGUE_H

#include <string>
#include <vector>

#include "platform/Text.h"

namespace appcore {

struct CatalogueEntry {
    int line = 0;
    std::string name;       // as written, UTF-8
    platform::WString wname;
    platform::WString path;  // resolved: relative paths taken from the file's folder
};

struct CatalogueProblem {
    int line = 0;
    std::string message;
};

struct Catalogue {
    std::vector<CatalogueEntry> entries;    // the valid lines, in file order
    std::vector<CatalogueProblem> problems;  // every line that is not, in file order
};

// False when the file cannot be read; then *error says why. Malformed lines
// do not fail the read: they are listed in problems.
bool ReadCatalogue(const platform::WString& file, Catalogue* catalogue, std::string* error);

// The same for text in memory, with relative paths taken from folder.
void ParseCatalogue(const std::string& text, const platform::WString& folder, Catalogue* catalogue);

}  // namespace appcore

#endif  // APPCORE_CATALOGUE_H
