// Windows backend: only Win32 code belongs here.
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

bool IsPowerOfTwo(DWORD n) { return n != 0 && (n & (n - 1)) == 0; }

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

    void SetSections(std::vector<IMAGE_SECTION_HEADER> sections, DWORD headers) {
        m_Sections = std::move(sections);
        m_Headers = headers;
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

    // The section whose memory holds [rva, rva + size), or null.
    const IMAGE_SECTION_HEADER* Holding(uint64_t rva, uint64_t size) const {
        for (const IMAGE_SECTION_HEADER& s : m_Sections)
            if (rva >= s.VirtualAddress && rva + size >= rva && rva + size <= uint64_t(s.VirtualAddress) + SectionSize(s))
                return &s;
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
};

// The import table: descriptors up to one without a name or thunks, each
// naming a DLL and the functions it provides, and the slots the loader
// fills with their addresses.
std::string Imports(Image& image, const IMAGE_DATA_DIRECTORY& directory) {
    if (directory.VirtualAddress == 0) return std::string();
    for (uint64_t rva = directory.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        uint64_t at;
        IMAGE_IMPORT_DESCRIPTOR d;
        if (!image.Offset(rva, sizeof d, &at) || !image.Read(at, &d))
            return Damaged("its import table lies outside the file");
        if (d.Name == 0 || d.FirstThunk == 0) return std::string();
        if (!image.String(d.Name)) return Damaged("the name of a DLL it imports lies outside the file");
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
std::string Relocations(Image& image, const IMAGE_DATA_DIRECTORY& directory, DWORD imageSize) {
    if (directory.VirtualAddress == 0 || directory.Size == 0) return std::string();
    for (uint64_t rva = directory.VirtualAddress; rva < uint64_t(directory.VirtualAddress) + directory.Size;) {
        uint64_t at;
        IMAGE_BASE_RELOCATION block;
        if (!image.Offset(rva, sizeof block, &at) || !image.Read(at, &block))
            return Damaged("its relocations lie outside the file");
        if (block.SizeOfBlock < sizeof block || !image.Offset(rva, block.SizeOfBlock, &at))
            return Damaged("a block of its relocations has no size within the file");
        for (uint64_t e = sizeof block; e + sizeof(WORD) <= block.SizeOfBlock; e += sizeof(WORD)) {
            WORD entry = 0;
            image.Read(at + e, &entry);
            if (entry >> 12 == IMAGE_REL_BASED_ABSOLUTE) continue;
            if (uint64_t(block.VirtualAddress) + (entry & 0xFFF) + sizeof(void*) > imageSize)
                return Damaged("a relocation changes a place outside its image");
        }
        rva += block.SizeOfBlock;
    }
    return std::string();
}

}  // namespace

namespace {

std::string Check(Image& image) {
    IMAGE_DOS_HEADER dos;
    if (!image.Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return std::string();  // the loader's to say
    DWORD signature;
    IMAGE_FILE_HEADER header;
    if (dos.e_lfanew <= 0 || !image.Read(dos.e_lfanew, &signature) || !image.Read(dos.e_lfanew + 4, &header))
        return Damaged("its PE header lies beyond the end of the file");
    if (signature != IMAGE_NT_SIGNATURE) return Damaged("no PE header where its DOS header says");
    if (header.Machine != kMachine) return std::string();
    const uint64_t optionalAt = dos.e_lfanew + offsetof(NtHeaders, OptionalHeader);
    NtHeaders nt;
    memset(&nt, 0, sizeof nt);
    const uint64_t fixed = offsetof(NtHeaders, OptionalHeader.DataDirectory) - offsetof(NtHeaders, OptionalHeader);
    WORD magic;
    if (!image.Read(optionalAt, &magic) || magic != kMagic) return std::string();
    if (header.SizeOfOptionalHeader < fixed || optionalAt + header.SizeOfOptionalHeader > image.Size())
        return Damaged("its optional header does not fit in the file");
    const uint64_t optionalSize =
        header.SizeOfOptionalHeader < sizeof nt.OptionalHeader ? header.SizeOfOptionalHeader : sizeof nt.OptionalHeader;
    const unsigned char* optional = image.Bytes(optionalAt, optionalSize);
    if (!optional) return Damaged("its optional header does not fit in the file");
    memcpy(&nt.OptionalHeader, optional, optionalSize);
    const auto& o = nt.OptionalHeader;
    const DWORD directories = o.NumberOfRvaAndSizes;
    if (directories > IMAGE_NUMBEROF_DIRECTORY_ENTRIES ||
        fixed + uint64_t(directories) * sizeof(IMAGE_DATA_DIRECTORY) > header.SizeOfOptionalHeader)
        return Damaged("its optional header has more data directories than it holds");
    if (!IsPowerOfTwo(o.SectionAlignment) || !IsPowerOfTwo(o.FileAlignment) || o.FileAlignment > o.SectionAlignment)
        return Damaged("its sections have an alignment that is no power of two");
    if (o.SizeOfImage == 0) return Damaged("its image has no size");

    // The section table, within the headers, and each section within the
    // image and its raw data within the file, in ascending order.
    const uint64_t tableAt = optionalAt + header.SizeOfOptionalHeader;
    const uint64_t tableEnd = tableAt + uint64_t(header.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
    if (header.NumberOfSections == 0 || header.NumberOfSections > 96) return Damaged("its section table has no usable size");
    if (tableEnd > image.Size()) return Damaged("its section table lies beyond the end of the file");
    if (o.SizeOfHeaders < tableEnd || o.SizeOfHeaders > o.SizeOfImage)
        return Damaged("its headers have a size that does not fit its image");
    std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
    const unsigned char* table = image.Bytes(tableAt, sections.size() * sizeof(IMAGE_SECTION_HEADER));
    if (!table) return Damaged("its section table lies beyond the end of the file");
    memcpy(sections.data(), table, sections.size() * sizeof(IMAGE_SECTION_HEADER));
    // A copy that was interrupted: what the headers and sections need is
    // not all there.
    uint64_t needed = o.SizeOfHeaders;
    for (const IMAGE_SECTION_HEADER& s : sections)
        if (s.SizeOfRawData > 0 && uint64_t(s.PointerToRawData) + s.SizeOfRawData > needed)
            needed = uint64_t(s.PointerToRawData) + s.SizeOfRawData;
    if (needed > image.Size())
        return "the file is cut short: " + Bytes(image.Size()) + ", where its contents need " + Bytes(needed);
    uint64_t end = o.SizeOfHeaders;
    for (size_t i = 0; i < sections.size(); ++i) {
        const IMAGE_SECTION_HEADER& s = sections[i];
        const std::string which = "section " + std::to_string(i + 1);
        const uint64_t size = Image::SectionSize(s);
        if (s.VirtualAddress < end || s.VirtualAddress % o.SectionAlignment != 0)
            return Damaged(which + " overlaps the one before or is not aligned");
        if (uint64_t(s.VirtualAddress) + size > o.SizeOfImage) return Damaged(which + " lies beyond the end of its image");
        end = uint64_t(s.VirtualAddress) + size;
    }
    image.SetSections(sections, o.SizeOfHeaders);

    // Every data directory within the image; the certificates are in the
    // file instead.
    for (DWORD i = 0; i < directories; ++i) {
        const IMAGE_DATA_DIRECTORY& d = o.DataDirectory[i];
        if (d.VirtualAddress == 0 && d.Size == 0) continue;
        const uint64_t limit = i == IMAGE_DIRECTORY_ENTRY_SECURITY ? image.Size() : o.SizeOfImage;
        if (uint64_t(d.VirtualAddress) + d.Size > limit)
            return Damaged("its data directory " + std::to_string(i) + " lies beyond the end of its image");
    }
    if (o.AddressOfEntryPoint != 0) {
        uint64_t at;
        if (!image.Offset(o.AddressOfEntryPoint, 1, &at)) return Damaged("its entry point lies outside the file");
    }
    std::string problem;
    if (directories > IMAGE_DIRECTORY_ENTRY_IMPORT) problem = Imports(image, o.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT]);
    if (problem.empty() && directories > IMAGE_DIRECTORY_ENTRY_BASERELOC)
        problem = Relocations(image, o.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC], o.SizeOfImage);
    return problem;
}

}  // namespace

std::string CheckPeFile(HANDLE file, uint64_t size) {
    Image image(file, size);
    const std::string problem = Check(image);
    return image.error().empty() ? problem : std::string();
}

}  // namespace platform
