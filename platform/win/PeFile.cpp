// Windows backend: a DLL's file read for the PE reader's look before the
// loader is given it. The look itself, and its rule, is the PE reader's
// (PeReader.cpp); only the reading of the open file is Win32 code.
#include "PeFile.h"

#include <windows.h>

#include "../PeReader.h"

namespace platform {

namespace {

// The open file's bytes. The file pointer is moved, and the read takes no
// OVERLAPPED: under Wine a read with one costs a round trip to the server
// for its completion, as much as opening the file. The handle is the look's
// alone, so nothing else moves its pointer.
class HandleBytes : public FileBytes {
public:
    HandleBytes(HANDLE file, uint64_t size) : FileBytes(size), m_File(file) {}

private:
    bool Read(uint64_t at, unsigned char* buffer, size_t n, std::string* error) override {
        LARGE_INTEGER from;
        from.QuadPart = static_cast<LONGLONG>(at);
        if (!::SetFilePointerEx(m_File, from, nullptr, FILE_BEGIN)) {
            *error = "cannot be read: error " + std::to_string(::GetLastError());
            return false;
        }
        for (size_t have = 0; have < n;) {
            DWORD got = 0;
            if (!::ReadFile(m_File, buffer + have, static_cast<DWORD>(n - have), &got, nullptr)) {
                *error = "cannot be read: error " + std::to_string(::GetLastError());
                return false;
            }
            if (got == 0) {
                *error = "the file shrank while it was read";
                return false;
            }
            have += got;
        }
        return true;
    }

    HANDLE m_File;
};

}  // namespace

std::string CheckPeFile(HANDLE file, uint64_t size, std::vector<std::string>* imports) {
    HandleBytes bytes(file, size);
    return CheckPeFile(bytes, imports, false);
}

void ReadPeImports(HANDLE file, uint64_t size, std::vector<std::string>* imports) {
    HandleBytes bytes(file, size);
    CheckPeFile(bytes, imports, true);
}

}  // namespace platform
