// Windows backend: the look at a DLL's file before the loader is given it.
//
// The rule: a file is refused only for what would harm the process if the
// loader, GetProcAddress or the image's start followed it: an address that
// they read or write without checking, which crashes the process or makes
// the loader spin, in place or when it moves the image. Each reason below
// has a damaged file in the tests that does that to the bare loader in a
// process of its own. What the loader checks itself (the signatures, the
// processor, the alignments) is left to it, and so is whatever it
// tolerates; where the look cannot tell, the loader decides. Only Win32 code
// belongs here.
#include "PeFile.h"

#include <windows.h>

#include <stddef.h>
#include <string.h>

#include <vector>

namespace platform {

namespace {

// The image this process loads: a DLL of another machine is the loader's to
// refuse, and appcore's to name.
#if defined(_WIN64)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr WORD kMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
constexpr ULONGLONG kOrdinalFlag = IMAGE_ORDINAL_FLAG64;
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr WORD kMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
constexpr ULONGLONG kOrdinalFlag = IMAGE_ORDINAL_FLAG32;
#endif
typedef IMAGE_NT_HEADERS NtHeaders;  // of this process's width
typedef IMAGE_THUNK_DATA Thunk;

std::string Damaged(const std::string& what) { return "a damaged DLL: " + what; }

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The file as the checks see it: bytes are read when first asked for, each
// request with what follows it up to kChunk, so that the headers, the
// section table and the few tables looked at cost a read or two each, not
// the whole file. What was read stays for the next request.
class Image {
public:
    Image(HANDLE file, uint64_t size) : m_File(file), m_nSize(size) {}

    // The bytes at [at, at + n), null when they are not all within the
    // file or cannot be read (then error() says why, and nothing more is
    // read).
    const unsigned char* Bytes(uint64_t at, uint64_t n) {
        if (at > m_nSize || m_nSize - at < n) return nullptr;
        for (const Extent& e : m_Read)
            if (at >= e.at && at - e.at <= e.data.size() && e.data.size() - (at - e.at) >= n)
                return e.data.data() + (at - e.at);
        if (!m_Error.empty()) return nullptr;
        Extent e;
        e.at = at & ~uint64_t(kPage - 1);
        const uint64_t want = n + (at - e.at) > kChunk ? n + (at - e.at) : kChunk;
        e.data.resize(static_cast<size_t>(want < m_nSize - e.at ? want : m_nSize - e.at));
        // The file pointer is moved, and the read takes no OVERLAPPED: under
        // Wine a read with one costs a round trip to the server for its
        // completion, as much as opening the file. The handle is this
        // check's alone, so nothing else moves its pointer.
        LARGE_INTEGER from;
        from.QuadPart = static_cast<LONGLONG>(e.at);
        if (!::SetFilePointerEx(m_File, from, nullptr, FILE_BEGIN)) {
            m_Error = "cannot be read: error " + std::to_string(::GetLastError());
            return nullptr;
        }
        size_t have = 0;
        while (have < e.data.size()) {
            DWORD got = 0;
            if (!::ReadFile(m_File, &e.data[have], static_cast<DWORD>(e.data.size() - have), &got, nullptr)) {
                m_Error = "cannot be read: error " + std::to_string(::GetLastError());
                return nullptr;
            }
            if (got == 0) {
                m_Error = "the file shrank while it was read";
                return nullptr;
            }
            have += got;
        }
        m_Read.push_back(std::move(e));
        return m_Read.back().data.data() + (at - m_Read.back().at);
    }

    template <class T>
    bool Read(uint64_t at, T* value) {
        const unsigned char* p = Bytes(at, sizeof(T));
        if (p) memcpy(value, p, sizeof(T));
        return p != nullptr;
    }

    // alignment: the image's section alignment, when it is a power of two.
    void SetSections(std::vector<IMAGE_SECTION_HEADER> sections, DWORD headers, DWORD alignment) {
        m_Sections = std::move(sections);
        m_Headers = headers;
        m_Alignment = alignment != 0 && (alignment & (alignment - 1)) == 0 ? alignment : 1;
    }

    // The file offset of rva and how many bytes from there come from the
    // file: the headers', or one section's raw data.
    bool Span(uint64_t rva, uint64_t* at, uint64_t* left) const {
        if (rva < m_Headers) {
            *at = rva;
            *left = m_Headers - rva;
            return true;
        }
        for (const IMAGE_SECTION_HEADER& s : m_Sections) {
            const uint64_t raw = s.SizeOfRawData < SectionSize(s) ? s.SizeOfRawData : SectionSize(s);
            if (rva >= s.VirtualAddress && rva - s.VirtualAddress < raw) {
                *at = s.PointerToRawData + (rva - s.VirtualAddress);
                *left = raw - (rva - s.VirtualAddress);
                return true;
            }
        }
        return false;
    }

    // The file offset of [rva, rva + size) when all its bytes come from the file.
    bool Offset(uint64_t rva, uint64_t size, uint64_t* at) const {
        uint64_t left;
        return Span(rva, at, &left) && left >= size;
    }

    // The section whose memory, whole pages of the section alignment, holds
    // [rva, rva + size), or null.
    const IMAGE_SECTION_HEADER* Holding(uint64_t rva, uint64_t size) const {
        for (const IMAGE_SECTION_HEADER& s : m_Sections) {
            const uint64_t end = (uint64_t(s.VirtualAddress) + SectionSize(s) + m_Alignment - 1) & ~(m_Alignment - 1);
            if (rva >= s.VirtualAddress && rva + size >= rva && rva + size <= end) return &s;
        }
        return nullptr;
    }

    // A NUL-terminated string at rva, from the file: looked for a chunk at
    // a time, since a name is short and its span may be a whole section.
    bool String(uint64_t rva) {
        uint64_t at, left;
        if (!Span(rva, &at, &left)) return false;
        while (left > 0) {
            const uint64_t n = left < kChunk ? left : kChunk;
            const unsigned char* p = Bytes(at, n);
            if (!p) return false;
            if (memchr(p, 0, static_cast<size_t>(n))) return true;
            at += n;
            left -= n;
        }
        return false;
    }

    // The string at rva, which String() found whole in the file.
    std::string Text(uint64_t rva) {
        std::string text;
        uint64_t at, left;
        if (!Span(rva, &at, &left)) return text;
        for (; left > 0; ++at, --left) {
            const unsigned char* p = Bytes(at, 1);
            if (!p || *p == 0) break;
            text.push_back(static_cast<char>(*p));
        }
        return text;
    }

    static uint64_t SectionSize(const IMAGE_SECTION_HEADER& s) {
        return s.Misc.VirtualSize != 0 ? s.Misc.VirtualSize : s.SizeOfRawData;
    }

    uint64_t Size() const { return m_nSize; }
    const std::string& error() const { return m_Error; }

private:
    enum : uint64_t { kPage = 4096, kChunk = 65536 };
    struct Extent {
        uint64_t at;
        std::vector<unsigned char> data;
    };

    HANDLE m_File;
    uint64_t m_nSize;
    std::vector<Extent> m_Read;
    std::string m_Error;
    std::vector<IMAGE_SECTION_HEADER> m_Sections;
    DWORD m_Headers = 0;
    uint64_t m_Alignment = 1;
};

// The import table: descriptors up to one without a name or thunks, each
// naming a DLL and the functions it provides, and the slots the loader
// fills with their addresses.
std::string Imports(Image& image, const IMAGE_DATA_DIRECTORY& directory, std::vector<std::string>* names) {
    if (directory.VirtualAddress == 0) return std::string();
    for (uint64_t rva = directory.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        uint64_t at;
        IMAGE_IMPORT_DESCRIPTOR d;
        if (!image.Offset(rva, sizeof d, &at) || !image.Read(at, &d))
            return Damaged("its import table lies outside the file");
        if (d.Name == 0 || d.FirstThunk == 0) return std::string();
        if (!image.String(d.Name)) return Damaged("the name of a DLL it imports lies outside the file");
        if (names) names->push_back(image.Text(d.Name));
        // The names (or ordinals) come from the lookup table, or from the
        // slots themselves when there is none.
        const uint64_t lookup = d.OriginalFirstThunk != 0 ? d.OriginalFirstThunk : d.FirstThunk;
        for (uint64_t i = 0;; ++i) {
            Thunk thunk;
            if (!image.Offset(lookup + i * sizeof thunk, sizeof thunk, &at) || !image.Read(at, &thunk))
                return Damaged("the list of functions it imports from a DLL lies outside the file");
            if (!image.Holding(uint64_t(d.FirstThunk) + i * sizeof thunk, sizeof thunk))
                return Damaged("the slots of the functions it imports lie outside its image");
            const ULONGLONG entry = thunk.u1.AddressOfData;
            if (entry == 0) break;
            if (!(entry & kOrdinalFlag) && !image.String(entry + offsetof(IMAGE_IMPORT_BY_NAME, Name)))
                return Damaged("the name of a function it imports lies outside the file");
        }
    }
}

// The base relocations: blocks of offsets within a page, each a place that
// the loader changes when the image does not load at its preferred address.
// The loader steps from block to block by each one's size, so a block of
// less than its own header (zeros, too, where the table has no bytes in the
// file) sends it on without end; it makes only its sections writable while
// it changes them, so a place within the image that no section holds (the
// headers, a gap) is written where it cannot be. A place beyond the image it
// refuses itself, as it does a block that runs past the table.
std::string Relocations(Image& image, const IMAGE_DATA_DIRECTORY& directory, DWORD imageSize) {
    if (directory.VirtualAddress == 0 || directory.Size == 0) return std::string();
    for (uint64_t rva = directory.VirtualAddress; rva < uint64_t(directory.VirtualAddress) + directory.Size;) {
        uint64_t at;
        IMAGE_BASE_RELOCATION block;
        if (!image.Offset(rva, sizeof block, &at) || !image.Read(at, &block))
            return image.error().empty() ? Damaged("its relocations lie outside the file") : std::string();
        if (block.SizeOfBlock < sizeof block) return Damaged("a block of its relocations has no size");
        const unsigned char* entries = image.Offset(rva, block.SizeOfBlock, &at) ? image.Bytes(at, block.SizeOfBlock)
                                                                                  : nullptr;
        if (!entries) return std::string();  // the loader's to refuse
        for (uint64_t e = sizeof block; e + sizeof(WORD) <= block.SizeOfBlock; e += sizeof(WORD)) {
            WORD entry;
            memcpy(&entry, entries + e, sizeof entry);
            if (entry >> 12 == IMAGE_REL_BASED_ABSOLUTE) continue;
            const uint64_t place = uint64_t(block.VirtualAddress) + (entry & 0xFFF);
            if (place + sizeof(void*) > imageSize) return std::string();
            if (!image.Holding(place, sizeof(void*)))
                return Damaged("a relocation changes a place that none of its sections holds");
        }
        rva += block.SizeOfBlock;
    }
    return std::string();
}

}  // namespace

namespace {

// A table that the loader or GetProcAddress reads at its directory's
// address, trusting it to lie within the image.
bool Within(const IMAGE_DATA_DIRECTORY& d, uint64_t size, DWORD imageSize) {
    return uint64_t(d.VirtualAddress) + size <= imageSize;
}

std::string Check(Image& image, std::vector<std::string>* imports, bool importsOnly) {
    // Headers the loader cannot take are its own to refuse: it does so
    // without harm, as it does sections out of order.
    IMAGE_DOS_HEADER dos;
    if (!image.Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return std::string();
    DWORD signature;
    IMAGE_FILE_HEADER header;
    if (!image.Read(dos.e_lfanew, &signature) || signature != IMAGE_NT_SIGNATURE ||
        !image.Read(dos.e_lfanew + 4, &header) || header.Machine != kMachine)
        return std::string();
    const uint64_t optionalAt = dos.e_lfanew + offsetof(NtHeaders, OptionalHeader);
    const uint64_t fixed = offsetof(NtHeaders, OptionalHeader.DataDirectory) - offsetof(NtHeaders, OptionalHeader);
    WORD magic;
    if (!image.Read(optionalAt, &magic) || magic != kMagic || header.SizeOfOptionalHeader < fixed)
        return std::string();
    NtHeaders nt;
    memset(&nt, 0, sizeof nt);
    const uint64_t optionalSize =
        header.SizeOfOptionalHeader < sizeof nt.OptionalHeader ? header.SizeOfOptionalHeader : sizeof nt.OptionalHeader;
    const unsigned char* optional = image.Bytes(optionalAt, optionalSize);
    if (!optional) return std::string();
    memcpy(&nt.OptionalHeader, optional, optionalSize);
    const auto& o = nt.OptionalHeader;
    // The directories that the header holds; more than it has room for is
    // no harm, the rest are not there.
    DWORD directories = o.NumberOfRvaAndSizes;
    if (directories > IMAGE_NUMBEROF_DIRECTORY_ENTRIES) directories = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    if (fixed + uint64_t(directories) * sizeof(IMAGE_DATA_DIRECTORY) > optionalSize)
        directories = static_cast<DWORD>((optionalSize - fixed) / sizeof(IMAGE_DATA_DIRECTORY));
    if (o.SizeOfImage == 0) return std::string();
    // The loader maps this many bytes of headers from the file into the
    // image and does not stop where the image does.
    if (o.SizeOfHeaders > o.SizeOfImage && !importsOnly) return Damaged("its headers are larger than its image");

    // The section table, for where the tables below lie in the file; one
    // that the file does not hold is the loader's to refuse.
    const uint64_t tableAt = optionalAt + header.SizeOfOptionalHeader;
    // The loader finds the table in the headers it maps, their first page
    // at least.
    const uint64_t tableEnd = tableAt + uint64_t(header.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
    const uint64_t mapped = (uint64_t(o.SizeOfHeaders) + 4095) & ~uint64_t(4095);
    if (header.NumberOfSections == 0 || tableEnd > mapped) return std::string();
    std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
    const unsigned char* table = image.Bytes(tableAt, sections.size() * sizeof(IMAGE_SECTION_HEADER));
    if (!table) return std::string();
    memcpy(sections.data(), table, sections.size() * sizeof(IMAGE_SECTION_HEADER));
    // A section that is not aligned the loader refuses.
    for (const IMAGE_SECTION_HEADER& s : sections)
        if (o.SectionAlignment == 0 || s.VirtualAddress % o.SectionAlignment != 0) return std::string();
    // A section's raw data past the end of the file: the loader maps it in
    // place, and a write to it, when the image is moved and relocated,
    // crashes the process.
    uint64_t needed = o.SizeOfHeaders;
    for (const IMAGE_SECTION_HEADER& s : sections)
        if (s.SizeOfRawData > 0 && uint64_t(s.PointerToRawData) + s.SizeOfRawData > needed)
            needed = uint64_t(s.PointerToRawData) + s.SizeOfRawData;
    if (needed > image.Size() && !importsOnly)
        return "the file is cut short: " + Bytes(image.Size()) + ", where its sections need " + Bytes(needed);
    image.SetSections(sections, o.SizeOfHeaders, o.SectionAlignment);

    const IMAGE_DATA_DIRECTORY none = {0, 0};
    auto directory = [&](DWORD i) -> const IMAGE_DATA_DIRECTORY& {
        return i < directories ? o.DataDirectory[i] : none;
    };
    if (importsOnly) return Imports(image, directory(IMAGE_DIRECTORY_ENTRY_IMPORT), imports);
    // GetProcAddress reads the export directory wherever it says, whatever
    // its size; the loader reads the thread-local storage directory the same
    // way, before the image's code runs.
    const IMAGE_DATA_DIRECTORY& exports = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (exports.VirtualAddress != 0 && !Within(exports, sizeof(IMAGE_EXPORT_DIRECTORY), o.SizeOfImage))
        return Damaged("its export table lies outside its image");
    const IMAGE_DATA_DIRECTORY& tls = directory(IMAGE_DIRECTORY_ENTRY_TLS);
    if (tls.VirtualAddress != 0 && !Within(tls, sizeof(IMAGE_TLS_DIRECTORY), o.SizeOfImage))
        return Damaged("its thread-local storage directory lies outside its image");
    std::string problem = Imports(image, directory(IMAGE_DIRECTORY_ENTRY_IMPORT), imports);
    if (problem.empty()) problem = Relocations(image, directory(IMAGE_DIRECTORY_ENTRY_BASERELOC), o.SizeOfImage);
    return problem;
}

}  // namespace

std::string CheckPeFile(HANDLE file, uint64_t size, std::vector<std::string>* imports) {
    Image image(file, size);
    if (imports) imports->clear();
    const std::string problem = Check(image, imports, false);
    return image.error().empty() ? problem : std::string();
}

void ReadPeImports(HANDLE file, uint64_t size, std::vector<std::string>* imports) {
    Image image(file, size);
    imports->clear();
    Check(image, imports, true);
}

}  // namespace platform
