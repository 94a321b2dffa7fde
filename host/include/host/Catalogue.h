/// The host library's catalogue files, read into the core's plug-in records.
/// @file
/// Catalogue files: UTF-8 text with one "name = path" a line; # starts a
/// comment line, and relative paths are taken from the file's folder. Each
/// valid line becomes a record for the core's plug-in list
/// (MakePluginInfo(entry.wname, entry.path, &info) in host/Plugin.h).
#ifndef APPCORE_HOST_CATALOGUE_H
#define APPCORE_HOST_CATALOGUE_H

#include <string>
#include <vector>

#include "host/Text.h"

namespace appcore {
namespace host {

/// A valid line: a name and a path that fit a catalogue record.
struct CatalogueEntry {
    int line = 0;      ///< its number in the file, from 1
    std::string name;  ///< as written, UTF-8
    WString wname;     ///< the same as the core takes it
    WString path;      ///< absolute: a relative path is taken from the file's folder
};

/// A line that is not valid, and why.
struct CatalogueProblem {
    int line = 0;         ///< its number in the file, from 1
    std::string message;  ///< what is wrong with it, in words for a message
};

/// What a catalogue file holds.
struct Catalogue {
    std::vector<CatalogueEntry> entries;     ///< the valid lines, in file order
    std::vector<CatalogueProblem> problems;  ///< every line that is not, in file order
};

/// Reads the file into *catalogue. False when the file cannot be read; then
/// *error (when given) says why. Malformed lines do not fail the read: they
/// are listed in problems, and a name given twice is kept from its first line.
bool ReadCatalogue(const WString& file, Catalogue* catalogue, std::string* error = nullptr);

/// The same for text in memory, with relative paths taken from folder (which
/// ends with a separator).
void ParseCatalogue(const std::string& text, const WString& folder, Catalogue* catalogue);

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_CATALOGUE_H
