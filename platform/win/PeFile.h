// Windows backend: what the loader takes on trust from a DLL's file, checked
// before the DLL is handed to it, by the PE reader (PeReader.h) on the open
// file. Shared by the backend's files; not part of the platform interface.
#ifndef PLATFORM_WIN_PEFILE_H
#define PLATFORM_WIN_PEFILE_H

#include <stdint.h>
#include <windows.h>

#include <string>
#include <vector>

namespace platform {

// Why the open file of the given size is no DLL that this process's loader
// can load without harm; empty when it may be handed over. Only what the
// loader would follow out of the image or without end is refused (the rule
// heads PeReader.cpp); what it checks itself is its own to refuse. The file
// is read only where the checks look; should a read fail, the file is the
// loader's to try, as one that cannot be opened is. *imports (when given)
// receives the names of the DLLs that its import table names, in its order,
// each once, as far as the check read them.
std::string CheckPeFile(HANDLE file, uint64_t size, std::vector<std::string>* imports = nullptr);

// The names of the DLLs that the import table of a file that passed
// CheckPeFile names, read again without the rest of the check.
void ReadPeImports(HANDLE file, uint64_t size, std::vector<std::string>* imports);

}  // namespace platform

#endif  // PLATFORM_WIN_PEFILE_H
