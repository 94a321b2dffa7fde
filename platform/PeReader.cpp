// The PE reader, and the look at a DLL's file before the loader is given it.
//
// The rule of the look: a file is refused only for what would harm the
// process if the loader, GetProcAddress or the image's start followed it: an
// address that they read or write without checking, which crashes the
// process or makes the loader spin, in place or when it moves the image.
// Each reason below has a damaged file in the tests that does that to the
// bare loader in a process of its own. What the loader checks itself (the
// signatures, the processor, the alignments) is left to it, and so is
// whatever it tolerates; where the look cannot tell, the loader decides.
//
// Fields are read by their offsets in the format, little-endian, so that the
// reader is the same on every system.
#include "PeReader.h"

#include <string.h>

#include <iterator>
#include <map>
#include <set>

#include "platform/ModuleFile.h"

namespace platform {

const unsigned char* FileBytes::Bytes(uint64_t at, uint64_t n) {
    if (at > m_nSize || m_nSize - at < n) return nullptr;
    if (m_pData) return m_pData + at;
    for (const Extent& e : m_Read)
        if (at >= e.at && at - e.at <= e.data.size() && e.data.size() - (at - e.at) >= n)
            return e.data.data() + (at - e.at);
    if (!m_Error.empty()) return nullptr;
    Extent e;
    e.at = at & ~uint64_t(kPage - 1);
    const uint64_t want = n + (at - e.at) > kChunk ? n + (at - e.at) : kChunk;
    e.data.resize(static_cast<size_t>(want < m_nSize - e.at ? want : m_nSize - e.at));
    if (!Read(e.at, e.data.data(), e.data.size(), &m_Error)) {
        if (m_Error.empty()) m_Error = "cannot be read";
        return nullptr;
    }
    m_Read.push_back(std::move(e));
    return m_Read.back().data.data() + (at - m_Read.back().at);
}

namespace {

// The format's numbers.
enum : uint32_t {
    kDosSize = 64,          // IMAGE_DOS_HEADER
    kFileHeaderSize = 20,   // IMAGE_FILE_HEADER
    kSectionSize = 40,      // IMAGE_SECTION_HEADER
    kDescriptorSize = 20,   // IMAGE_IMPORT_DESCRIPTOR
    kBlockSize = 8,         // IMAGE_BASE_RELOCATION
    kExportDirectorySize = 40,
    kDirectories = 16,      // IMAGE_NUMBEROF_DIRECTORY_ENTRIES
    kExportEntry = 0, kImportEntry = 1, kRelocationEntry = 5, kTlsEntry = 9,
    kMagic32 = 0x10B, kMagic64 = 0x20B,
};

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }
uint64_t Le64(const unsigned char* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

bool Read16(FileBytes& file, uint64_t at, uint16_t* v) {
    const unsigned char* p = file.Bytes(at, 2);
    if (p) *v = Le16(p);
    return p != nullptr;
}

std::string Damaged(const std::string& what) { return "a damaged DLL: " + what; }

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

struct Section {
    uint32_t virtualSize, address, rawSize, rawAt;
    uint64_t Size() const { return virtualSize != 0 ? virtualSize : rawSize; }
};

struct Directory {
    uint32_t address = 0, size = 0;
};

// The headers, as far as the reader takes them.
struct Headers {
    uint16_t machine = 0, sectionCount = 0, optionalSize = 0, magic = 0;
    uint64_t optionalAt = 0;
    uint64_t fixed = 0;  // the optional header's bytes before its directories
    uint32_t sectionAlignment = 0, imageSize = 0, headersSize = 0;
    Directory directories[kDirectories];
    uint32_t directoryCount = 0;  // those that the header holds
    bool plus() const { return magic == kMagic64; }
    const Directory& directory(uint32_t i) const {
        static const Directory none;
        return i < directoryCount ? directories[i] : none;
    }
};

// The file header and the optional header of either width. False when the
// file has no PE header, or one of another magic, or the bytes end first.
bool ReadHeaders(FileBytes& file, Headers* h) {
    uint64_t pe;
    if (!FindPeHeader(file, &pe)) return false;
    const unsigned char* header = file.Bytes(pe + 4, kFileHeaderSize);
    if (!header) return false;
    h->machine = Le16(header);
    h->sectionCount = Le16(header + 2);
    h->optionalSize = Le16(header + 16);
    h->optionalAt = pe + 4 + kFileHeaderSize;
    if (!Read16(file, h->optionalAt, &h->magic)) return false;
    if (h->magic != kMagic32 && h->magic != kMagic64) return false;
    h->fixed = h->plus() ? 112 : 96;
    // More than the header has room for is no harm: the rest are not there.
    const uint64_t full = h->fixed + uint64_t(kDirectories) * 8;
    const uint64_t size = h->optionalSize < full ? h->optionalSize : full;
    if (size < h->fixed) return true;  // no directories, nor the fields before them
    const unsigned char* o = file.Bytes(h->optionalAt, size);
    if (!o) return false;
    h->sectionAlignment = Le32(o + 32);
    h->imageSize = Le32(o + 56);
    h->headersSize = Le32(o + 60);
    uint32_t count = Le32(o + h->fixed - 4);
    if (count > kDirectories) count = kDirectories;
    if (h->fixed + uint64_t(count) * 8 > size) count = static_cast<uint32_t>((size - h->fixed) / 8);
    h->directoryCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        h->directories[i].address = Le32(o + h->fixed + i * 8);
        h->directories[i].size = Le32(o + h->fixed + i * 8 + 4);
    }
    return true;
}

// The section table, which follows the optional header.
bool ReadSections(FileBytes& file, const Headers& h, std::vector<Section>* sections) {
    const uint64_t at = h.optionalAt + h.optionalSize;
    const unsigned char* table = file.Bytes(at, uint64_t(h.sectionCount) * kSectionSize);
    if (!table) return false;
    sections->resize(h.sectionCount);
    for (size_t i = 0; i < sections->size(); ++i) {
        const unsigned char* s = table + i * kSectionSize;
        (*sections)[i] = Section{Le32(s + 8), Le32(s + 12), Le32(s + 16), Le32(s + 20)};
    }
    return true;
}

// The image as the loader lays it out: where each relative virtual address
// lies in the file, and in which section's memory.
class Image {
public:
    Image(FileBytes& file, std::vector<Section> sections, uint32_t headers, uint32_t alignment)
        : m_File(file), m_Sections(std::move(sections)), m_Headers(headers),
          m_Alignment(alignment != 0 && (alignment & (alignment - 1)) == 0 ? alignment : 1) {}

    FileBytes& file() { return m_File; }

    // The file offset of rva and how many bytes from there come from the
    // file: the headers', or one section's raw data.
    bool Span(uint64_t rva, uint64_t* at, uint64_t* left) const {
        if (rva < m_Headers) {
            *at = rva;
            *left = m_Headers - rva;
            return true;
        }
        for (const Section& s : m_Sections) {
            const uint64_t raw = s.rawSize < s.Size() ? s.rawSize : s.Size();
            if (rva >= s.address && rva - s.address < raw) {
                *at = s.rawAt + (rva - s.address);
                *left = raw - (rva - s.address);
                return true;
            }
        }
        return false;
    }

    // The bytes of [rva, rva + size) when all of them come from the file;
    // *at (when given) receives their offset.
    const unsigned char* Bytes(uint64_t rva, uint64_t size, uint64_t* offset = nullptr) {
        uint64_t at, left;
        if (!Span(rva, &at, &left) || left < size) return nullptr;
        if (offset) *offset = at;
        return m_File.Bytes(at, size);
    }

    // The section whose memory, whole pages of the section alignment, holds
    // [rva, rva + size), or null.
    const Section* Holding(uint64_t rva, uint64_t size) const {
        for (const Section& s : m_Sections) {
            const uint64_t end = (uint64_t(s.address) + s.Size() + m_Alignment - 1) & ~(m_Alignment - 1);
            if (rva >= s.address && rva + size >= rva && rva + size <= end) return &s;
        }
        return nullptr;
    }

    // The NUL-terminated string at rva, whole within the bytes its span
    // takes from the file: looked for a chunk at a time, since a name is
    // short and its span may be a whole section. *at receives its offset
    // and *length its length.
    bool String(uint64_t rva, uint64_t* at, uint64_t* length) {
        uint64_t from, left;
        if (!Span(rva, &from, &left)) return false;
        *at = from;
        for (uint64_t n = 0; left > 0;) {
            const uint64_t chunk = left < kChunk ? left : kChunk;
            const unsigned char* p = m_File.Bytes(from + n, chunk);
            if (!p) return false;
            if (const void* end = memchr(p, 0, static_cast<size_t>(chunk))) {
                *length = n + static_cast<uint64_t>(static_cast<const unsigned char*>(end) - p);
                return true;
            }
            n += chunk;
            left -= chunk;
        }
        return false;
    }

private:
    enum : uint64_t { kChunk = 65536 };

    FileBytes& m_File;
    std::vector<Section> m_Sections;
    uint32_t m_Headers;
    uint64_t m_Alignment;
};

// How the import table is walked: as the loader follows it before a load,
// or for its names alone, where any damage refuses the whole.
enum class Walk { kLoader, kNames };

// The import table: descriptors up to one without a name or thunks, each
// naming a DLL and the functions it provides, and the slots the loader
// fills with their addresses. Each name is kept once, however many
// descriptors name it; a damaged table could still name strings that
// overlap, and so copy far more than the file holds: for the names alone
// such a table is refused, before a load the loader is left to refuse it.
std::string Imports(Image& image, const Headers& h, Walk walk, std::vector<std::string>* names) {
    const Directory& directory = h.directory(kImportEntry);
    if (directory.address == 0) return std::string();
    const bool loader = walk == Walk::kLoader;
    const unsigned thunkSize = h.plus() ? 8 : 4;
    const uint64_t ordinal = uint64_t(1) << (thunkSize * 8 - 1);
    std::map<uint64_t, uint64_t> kept;  // file offset of each name kept -> its end
    std::set<std::string> distinct;
    uint64_t tableAt = 0, copied = 0;
    uint64_t rva = directory.address;
    for (;; rva += kDescriptorSize) {
        uint64_t at;
        const unsigned char* d = image.Bytes(rva, kDescriptorSize, &at);
        if (!d) return Damaged("its import table lies outside the file");
        if (rva == directory.address) tableAt = at;
        // For the names alone, the table is one run of the file's bytes.
        if (!loader && at != tableAt + (rva - directory.address))
            return Damaged("its import table lies outside the file");
        const uint32_t originalFirstThunk = Le32(d), name = Le32(d + 12), firstThunk = Le32(d + 16);
        if (name == 0 || firstThunk == 0) break;
        uint64_t nameAt, length;
        if (!image.String(name, &nameAt, &length)) return Damaged("the name of a DLL it imports lies outside the file");
        if (!kept.count(nameAt)) {
            const auto next = kept.lower_bound(nameAt);
            const bool overlaps = (next != kept.end() && next->first <= nameAt + length) ||
                                  (next != kept.begin() && std::prev(next)->second >= nameAt);
            if (!loader && (length == 0 || overlaps)) return Damaged("the names of the DLLs it imports overlap");
            if (!overlaps && copied + length < image.file().Size()) {
                kept.emplace(nameAt, nameAt + length);
                copied += length + 1;
                std::string text(reinterpret_cast<const char*>(image.file().Bytes(nameAt, length)),
                                 static_cast<size_t>(length));
                if (names && distinct.insert(text).second) names->push_back(std::move(text));
            }
        }
        if (!loader) continue;
        // The names (or ordinals) come from the lookup table, or from the
        // slots themselves when there is none.
        const uint64_t lookup = originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
        for (uint64_t i = 0;; ++i) {
            const unsigned char* thunk = image.Bytes(lookup + i * thunkSize, thunkSize);
            if (!thunk) return Damaged("the list of functions it imports from a DLL lies outside the file");
            if (!image.Holding(uint64_t(firstThunk) + i * thunkSize, thunkSize))
                return Damaged("the slots of the functions it imports lie outside its image");
            const uint64_t entry = thunkSize == 8 ? Le64(thunk) : Le32(thunk);
            if (entry == 0) break;
            uint64_t functionAt, functionLength;
            // IMAGE_IMPORT_BY_NAME: a hint of two bytes, then the name.
            if (!(entry & ordinal) && !image.String(entry + 2, &functionAt, &functionLength))
                return Damaged("the name of a function it imports lies outside the file");
        }
    }
    if (loader) return std::string();
    // For the names alone, none lies within the table, the descriptor of
    // zeros included.
    const uint64_t tableEnd = tableAt + (rva - directory.address) + kDescriptorSize;
    const auto inTable = kept.lower_bound(tableAt);
    if ((inTable != kept.end() && inTable->first < tableEnd) ||
        (inTable != kept.begin() && std::prev(inTable)->second >= tableAt))
        return Damaged("the name of a DLL it imports lies within its import table");
    return std::string();
}

// The base relocations: blocks of offsets within a page, each a place that
// the loader changes when the image does not load at its preferred address.
// The loader steps from block to block by each one's size, so a block of
// less than its own header (zeros, too, where the table has no bytes in the
// file) sends it on without end; it makes only its sections writable while
// it changes them, so a place within the image that no section holds (the
// headers, a gap) is written where it cannot be. A place beyond the image it
// refuses itself, as it does a block that runs past the table.
std::string Relocations(Image& image, const Headers& h) {
    const Directory& directory = h.directory(kRelocationEntry);
    if (directory.address == 0 || directory.size == 0) return std::string();
    const unsigned pointerSize = h.plus() ? 8 : 4;
    for (uint64_t rva = directory.address; rva < uint64_t(directory.address) + directory.size;) {
        const unsigned char* block = image.Bytes(rva, kBlockSize);
        if (!block)
            return image.file().error().empty() ? Damaged("its relocations lie outside the file") : std::string();
        const uint32_t address = Le32(block), size = Le32(block + 4);
        if (size < kBlockSize) return Damaged("a block of its relocations has no size");
        const unsigned char* entries = image.Bytes(rva, size);
        if (!entries) return std::string();  // the loader's to refuse
        for (uint64_t e = kBlockSize; e + 2 <= size; e += 2) {
            const uint16_t entry = Le16(entries + e);
            if (entry >> 12 == 0) continue;  // IMAGE_REL_BASED_ABSOLUTE: padding
            const uint64_t place = uint64_t(address) + (entry & 0xFFF);
            if (place + pointerSize > h.imageSize) return std::string();
            if (!image.Holding(place, pointerSize))
                return Damaged("a relocation changes a place that none of its sections holds");
        }
        rva += size;
    }
    return std::string();
}

// A table that the loader or GetProcAddress reads at its directory's
// address, trusting it to lie within the image.
bool Within(const Directory& d, uint64_t size, uint32_t imageSize) { return uint64_t(d.address) + size <= imageSize; }

std::string Check(FileBytes& file, std::vector<std::string>* imports, bool importsOnly) {
    // Headers the loader cannot take are its own to refuse: it does so
    // without harm, as it does sections out of order. A file of another
    // machine or width is the loader's to refuse too.
    Headers h;
    uint64_t pe;
    if (!FindPeHeader(file, &pe) || pe >= uint64_t(1) << 31) return std::string();  // e_lfanew is signed
    if (!ReadHeaders(file, &h) || h.machine != ThisPeMachine() || h.plus() != (sizeof(void*) == 8) ||
        h.optionalSize < h.fixed)
        return std::string();
    if (h.imageSize == 0) return std::string();
    // The loader maps this many bytes of headers from the file into the
    // image and does not stop where the image does.
    if (h.headersSize > h.imageSize && !importsOnly) return Damaged("its headers are larger than its image");

    // The section table, for where the tables below lie in the file; one
    // that the file does not hold is the loader's to refuse. The loader
    // finds the table in the headers it maps, their first page at least.
    const uint64_t tableEnd = h.optionalAt + h.optionalSize + uint64_t(h.sectionCount) * kSectionSize;
    const uint64_t mapped = (uint64_t(h.headersSize) + 4095) & ~uint64_t(4095);
    std::vector<Section> sections;
    if (h.sectionCount == 0 || tableEnd > mapped || !ReadSections(file, h, &sections)) return std::string();
    // A section that is not aligned the loader refuses.
    for (const Section& s : sections)
        if (h.sectionAlignment == 0 || s.address % h.sectionAlignment != 0) return std::string();
    // A section's raw data past the end of the file: the loader maps it in
    // place, and a write to it, when the image is moved and relocated,
    // crashes the process.
    uint64_t needed = h.headersSize;
    for (const Section& s : sections)
        if (s.rawSize > 0 && uint64_t(s.rawAt) + s.rawSize > needed) needed = uint64_t(s.rawAt) + s.rawSize;
    if (needed > file.Size() && !importsOnly)
        return "the file is cut short: " + Bytes(file.Size()) + ", where its sections need " + Bytes(needed);
    Image image(file, std::move(sections), h.headersSize, h.sectionAlignment);

    if (importsOnly) return Imports(image, h, Walk::kLoader, imports);
    // GetProcAddress reads the export directory wherever it says, whatever
    // its size; the loader reads the thread-local storage directory the same
    // way, before the image's code runs.
    const Directory& exports = h.directory(kExportEntry);
    if (exports.address != 0 && !Within(exports, kExportDirectorySize, h.imageSize))
        return Damaged("its export table lies outside its image");
    const Directory& tls = h.directory(kTlsEntry);
    if (tls.address != 0 && !Within(tls, h.plus() ? 40 : 24, h.imageSize))  // IMAGE_TLS_DIRECTORY
        return Damaged("its thread-local storage directory lies outside its image");
    std::string problem = Imports(image, h, Walk::kLoader, imports);
    if (problem.empty()) problem = Relocations(image, h);
    return problem;
}

}  // namespace

bool FindPeHeader(FileBytes& file, uint64_t* at) {
    const unsigned char* dos = file.Bytes(0, kDosSize);
    if (!dos || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint32_t pe = Le32(dos + 0x3C);  // e_lfanew
    const unsigned char* signature = file.Bytes(pe, 4);
    if (!signature || memcmp(signature, "PE\0\0", 4) != 0) return false;
    *at = pe;
    return true;
}

std::string CheckPeFile(FileBytes& file, std::vector<std::string>* imports, bool importsOnly) {
    if (imports) imports->clear();
    const std::string problem = Check(file, imports, importsOnly);
    return file.error().empty() ? problem : std::string();
}

bool ReadPeImports(FileBytes& file, std::vector<std::string>* dlls) {
    dlls->clear();
    Headers h;
    if (!ReadHeaders(file, &h)) return false;
    if (h.directory(kImportEntry).address == 0) return true;
    std::vector<Section> sections;
    if (!ReadSections(file, h, &sections)) return false;
    Image image(file, std::move(sections), h.headersSize, h.sectionAlignment);
    std::vector<std::string> names;
    if (!Imports(image, h, Walk::kNames, &names).empty()) return false;
    dlls->swap(names);
    return true;
}

}  // namespace platform
