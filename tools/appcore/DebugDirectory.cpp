// Reading and rewriting the CodeView record of a PE image's debug directory.
#include "DebugDirectory.h"

#include <stdint.h>
#include <string.h>

namespace appcore {

namespace {

// Reads a little-endian number at offset, or fails for bytes past the end.
bool Read(const std::string& b, size_t offset, size_t size, uint32_t* value) {
    // The size is compared with what remains after offset, because offset + size could wrap round
    // and pass. With 12 bytes, offset 10 and size 4, 4 > 2 fails the read.
    if (offset > b.size() || size > b.size() - offset) return false;
    uint32_t v = 0;
    // The cast to uint8_t keeps a byte of 0x80 or more from sign-extending into the higher bits.
    for (size_t i = 0; i < size; ++i) v |= uint32_t(static_cast<uint8_t>(b[offset + i])) << (8 * i);
    *value = v;
    return true;
}

const uint32_t kDebugDirectoryIndex = 6;
const uint32_t kCodeView = 2;
const size_t kDebugEntrySize = 28, kSectionSize = 40, kRsdsHeader = 24;  // "RSDS", GUID, age

}  // namespace

PdbReference FindPdbReference(const std::string& b) {
    PdbReference none;
    uint32_t peOffset = 0, signature = 0, sections = 0, optionalSize = 0, magic = 0;
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z' || !Read(b, 0x3C, 4, &peOffset)) return none;
    if (!Read(b, peOffset, 4, &signature) || signature != 0x00004550) return none;
    const size_t fileHeader = size_t(peOffset) + 4, optional = fileHeader + 20;
    if (!Read(b, fileHeader + 2, 2, &sections) || !Read(b, fileHeader + 16, 2, &optionalSize) ||
        !Read(b, optional, 2, &magic))
        return none;
    const bool plus = magic == 0x20b;
    if (!plus && magic != 0x10b) return none;
    uint32_t directories = 0, debugRva = 0, debugSize = 0;
    // The 64-bit optional header is 16 bytes longer before its directories, so entry 6 starts at
    // 112 + 48 = 160 there and at 96 + 48 = 144 in a 32-bit image.
    const size_t dataDirectory = optional + (plus ? 112 : 96);
    if (!Read(b, optional + (plus ? 108 : 92), 4, &directories) || directories <= kDebugDirectoryIndex) return none;
    if (!Read(b, dataDirectory + 8 * kDebugDirectoryIndex, 4, &debugRva) ||
        !Read(b, dataDirectory + 8 * kDebugDirectoryIndex + 4, 4, &debugSize) || !debugRva)
        return none;
    // The debug directory's place in the file, through the section it lies in.
    const size_t table = optional + optionalSize;
    size_t debugOffset = 0;
    bool placed = false;
    for (uint32_t i = 0; i < sections && !placed; ++i) {
        uint32_t virtualSize = 0, va = 0, rawSize = 0, raw = 0;
        const size_t s = table + i * kSectionSize;
        if (!Read(b, s + 8, 4, &virtualSize) || !Read(b, s + 12, 4, &va) || !Read(b, s + 16, 4, &rawSize) ||
            !Read(b, s + 20, 4, &raw))
            return none;
        // Either size may be the larger, since raw data is padded to the file alignment and memory
        // may be zero-filled beyond it.
        const uint32_t extent = virtualSize > rawSize ? virtualSize : rawSize;
        // The first test keeps the unsigned subtraction from wrapping. With va 0x2000, raw 0x600
        // and debugRva 0x2010, the directory lies at 0x610 in the file.
        if (debugRva >= va && debugRva - va < extent) {
            debugOffset = size_t(raw) + (debugRva - va);
            placed = true;
        }
    }
    if (!placed) return none;
    for (size_t at = 0; at + kDebugEntrySize <= debugSize; at += kDebugEntrySize) {
        uint32_t type = 0, size = 0, raw = 0;
        const size_t e = debugOffset + at;
        if (!Read(b, e + 12, 4, &type) || !Read(b, e + 16, 4, &size) || !Read(b, e + 24, 4, &raw)) return none;
        // Here raw is already a file offset, so it needs no section lookup. An unsuitable entry is
        // passed over, as a later one may still hold the record.
        if (type != kCodeView || size <= kRsdsHeader || raw > b.size() || size > b.size() - raw) continue;
        if (memcmp(b.data() + raw, "RSDS", 4) != 0) continue;
        PdbReference found;
        found.found = true;
        found.offset = size_t(raw) + kRsdsHeader;
        found.capacity = size - kRsdsHeader;
        const char* text = b.data() + found.offset;
        // The length stops at capacity, so a path without a NUL is not read past its record.
        found.path.assign(text, strnlen(text, found.capacity));
        return found;
    }
    return none;
}

bool SetPdbReference(std::string* image, const PdbReference& reference, const std::string& path) {
    if (!reference.found || path.size() + 1 > reference.capacity || reference.offset + reference.capacity > image->size())
        return false;
    // Filling the whole field leaves no tail of a longer old path, and the equal length keeps
    // every later offset in the image valid.
    std::string field(reference.capacity, '\0');
    field.replace(0, path.size(), path);
    image->replace(reference.offset, reference.capacity, field);
    return true;
}

}  // namespace appcore
