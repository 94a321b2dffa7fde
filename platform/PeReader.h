// The PE reader: a Windows module file's headers, sections and import table
// read from its bytes, with every offset checked against the file, and the
// checks of a DLL's file before the loader is given it. Portable byte
// parsing, built on every platform: the Windows backend reads a DLL through
// it before a load, and appcore on any system the files it is asked about.
// Not part of the platform interface.
#ifndef PLATFORM_PEREADER_H
#define PLATFORM_PEREADER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace platform {

// A file's bytes, from a buffer or read from the file when first asked for.
// Each read takes what follows the bytes asked for up to a chunk, so that
// the headers, the section table and the few tables looked at cost a read
// or two each, not the whole file; what was read stays for the next request.
class FileBytes {
public:
    // The whole file, held by the caller for the reader's life.
    FileBytes(const void* data, size_t size) : m_pData(static_cast<const unsigned char*>(data)), m_nSize(size) {}
    virtual ~FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // The bytes at [at, at + n), null when they are not all within the file
    // or cannot be read (then error() says why, and nothing more is read).
    const unsigned char* Bytes(uint64_t at, uint64_t n);

    uint64_t Size() const { return m_nSize; }
    const std::string& error() const { return m_Error; }

protected:
    // A file of the given size whose bytes Read gives.
    explicit FileBytes(uint64_t size) : m_nSize(size) {}
    // Reads all of [at, at + n) into buffer; false with *error when it
    // cannot. A buffer is never read from.
    virtual bool Read(uint64_t, unsigned char*, size_t, std::string*) { return false; }

private:
    enum : uint64_t { kPage = 4096, kChunk = 65536 };
    struct Extent {
        uint64_t at;
        std::vector<unsigned char> data;
    };

    const unsigned char* m_pData = nullptr;
    uint64_t m_nSize;
    std::vector<Extent> m_Read;
    std::string m_Error;
};

// Where a PE file's header lies: the offset of its "PE\0\0" signature, which
// the DOS header's e_lfanew gives. False when the file has none.
bool FindPeHeader(FileBytes& file, uint64_t* at);

// Why the file is no DLL that this process's loader can load without harm;
// empty when it may be handed over. Only what the loader would follow out of
// the image or without end is refused (the rule heads PeReader.cpp); what it
// checks itself is its own to refuse, and so is a file of another machine.
// A file whose read fails is the loader's to try: the empty string. *imports
// (when given) receives the names of the DLLs that its import table names,
// in its order, each once, as far as the check read them. importsOnly reads
// the names alone, without the rest of the check.
std::string CheckPeFile(FileBytes& file, std::vector<std::string>* imports, bool importsOnly);

// The names of the DLLs that a PE file of either width and any machine
// imports (its import table, not its delay-loaded imports), in the table's
// order, each once. False when it is no PE file, its table does not lie
// whole within the file, or a name is empty, overlaps another or the table:
// what is copied stays below the file's size, however the table is damaged.
bool ReadPeImports(FileBytes& file, std::vector<std::string>* dlls);

}  // namespace platform

#endif  // PLATFORM_PEREADER_H
