// The program database (PDB) a Windows image names in its debug directory
// (a CodeView "RSDS" record), read and rewritten in the image's bytes, so
// that a copy of a plug-in can name a copy of its PDB.
#ifndef APPCORE_DEBUGDIRECTORY_H
#define APPCORE_DEBUGDIRECTORY_H

#include <stddef.h>

#include <string>

namespace appcore {

struct PdbReference {
    bool found = false;
    std::string path;     // as the linker wrote it, UTF-8
    size_t offset = 0;    // of the path in the image
    size_t capacity = 0;  // bytes the record holds for the path and its NUL
};

// The PDB the image names; found is false for one that names none, or for
// bytes that are no PE image.
PdbReference FindPdbReference(const std::string& image);

// Writes path over the reference's, padding with NULs; false (and nothing
// changed) when it does not fit the record.
bool SetPdbReference(std::string* image, const PdbReference& reference, const std::string& path);

}  // namespace appcore

#endif  // APPCORE_DEBUGDIRECTORY_H
