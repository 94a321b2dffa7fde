// The ELF reader of what the loader follows in a library's file, and the
// checks of the file before the loader is given it. Portable byte parsing:
// the format's numbers and records are defined here, and the file's bytes
// come through ElfSource; which machine a file is for, the machine table
// says (platform/ModuleFile.h), as it does for appcore.
//
// The rule of these checks: refuse only what would harm the process. Each
// reason given here stands for a damage that crashes, hangs or corrupts the
// system loader itself, or that the loader refuses as well (the tests hold
// files damaged so, and load them with dlopen alone in a child process). A
// property the loader tolerates is no reason to refuse, however unusual;
// where a check cannot tell whether the loader will be harmed, the loader
// decides. A valid library that the loader loads must never be refused.
#include "ElfReader.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/ModuleFile.h"

namespace platform {

namespace {

// The format's numbers, as the ELF standard and the GNU extensions define
// them.
namespace elf {
constexpr int64_t DT_JMPREL = 23;
constexpr int64_t DT_VERSYM = 0x6ffffff0;
constexpr int64_t DT_GNU_HASH = 0x6ffffef5;
constexpr int64_t DT_RELR = 36;
constexpr int64_t DT_HASH = 4;
constexpr int64_t DT_PLTREL = 20;
constexpr int64_t DT_VERNEED = 0x6ffffffe;
constexpr int64_t DT_VERDEF = 0x6ffffffc;
constexpr int64_t DT_RELRSZ = 35;
constexpr int64_t DT_NULL = 0;
constexpr int64_t DT_INIT_ARRAY = 25;
constexpr int64_t DT_FINI_ARRAY = 26;
constexpr int64_t DT_SYMTAB = 6;
constexpr int64_t DT_STRTAB = 5;
constexpr int64_t DT_RUNPATH = 29;
constexpr int64_t DT_RPATH = 15;
constexpr int64_t DT_RELACOUNT = 0x6ffffff9;
constexpr int64_t DT_RELA = 7;
constexpr int64_t DT_RELCOUNT = 0x6ffffffa;
constexpr int64_t DT_REL = 17;
constexpr int64_t DT_NEEDED = 1;
constexpr int64_t DT_INIT_ARRAYSZ = 27;
constexpr int64_t DT_FINI_ARRAYSZ = 28;
constexpr int64_t DT_FILTER = 0x7fffffff;
constexpr int64_t DT_AUXILIARY = 0x7ffffffd;
constexpr int64_t DT_RELRENT = 37;
constexpr int64_t DT_INIT = 12;
constexpr int64_t DT_FLAGS = 30;
constexpr int64_t DT_FINI = 13;
constexpr int64_t DT_TEXTREL = 22;
constexpr int64_t DT_RELSZ = 18;
constexpr int64_t DT_RELENT = 19;
constexpr int64_t DT_RELASZ = 8;
constexpr int64_t DT_RELAENT = 9;
constexpr int64_t DT_PLTRELSZ = 2;
constexpr int64_t DF_TEXTREL = 0x00000004;
constexpr int64_t SHN_UNDEF = 0;
constexpr int64_t SHN_ABS = 0xfff1;
constexpr int64_t PT_GNU_PROPERTY = 0x6474e553;
constexpr int64_t PT_TLS = 7;
constexpr int64_t PT_PHDR = 6;
constexpr int64_t PT_LOAD = 1;
constexpr int64_t PT_GNU_RELRO = 0x6474e552;
constexpr int64_t PT_DYNAMIC = 2;
constexpr int64_t PF_W = (1 << 1);
constexpr int64_t PF_X = (1 << 0);
constexpr int64_t PF_R = (1 << 2);
constexpr int64_t STN_UNDEF = 0;
constexpr int64_t STT_TLS = 6;
constexpr int64_t STT_NOTYPE = 0;
constexpr int64_t STT_GNU_IFUNC = 10;
constexpr int64_t STT_FUNC = 2;
constexpr int64_t STB_WEAK = 2;
constexpr int64_t STB_LOCAL = 0;
constexpr int64_t ET_REL = 1;
constexpr int64_t ET_EXEC = 2;
constexpr int64_t ET_DYN = 3;
constexpr int64_t ELFCLASS64 = 2;
constexpr int64_t ELFCLASS32 = 1;
constexpr int64_t ELFDATA2MSB = 2;
constexpr int64_t ELFDATA2LSB = 1;
constexpr int64_t EI_CLASS = 4;
constexpr int64_t EI_DATA = 5;
constexpr int64_t SELFMAG = 4;
// The relocations that the checks tell apart, by machine.
constexpr uint64_t R_X86_64_RELATIVE = 8;
constexpr uint64_t R_X86_64_JUMP_SLOT = 7;
constexpr uint64_t R_X86_64_GLOB_DAT = 6;
constexpr uint64_t R_RISCV_RELATIVE = 3;
constexpr uint64_t R_PPC64_RELATIVE = 22;
constexpr uint64_t R_ARM_RELATIVE = 23;
constexpr uint64_t R_ARM_JUMP_SLOT = 22;
constexpr uint64_t R_ARM_GLOB_DAT = 21;
constexpr uint64_t R_AARCH64_RELATIVE = 1027;
constexpr uint64_t R_AARCH64_JUMP_SLOT = 1026;
constexpr uint64_t R_AARCH64_GLOB_DAT = 1025;
constexpr uint64_t R_390_RELATIVE = 12;
constexpr uint64_t R_386_RELATIVE = 8;
constexpr uint64_t R_386_JMP_SLOT = 7;
constexpr uint64_t R_386_GLOB_DAT = 6;
constexpr unsigned char ELFMAG[] = {0x7F, 'E', 'L', 'F'};

typedef uint16_t Elf32_Half, Elf64_Half;
typedef uint32_t Elf32_Word, Elf64_Word, Elf32_Addr, Elf32_Off;
typedef int32_t Elf32_Sword;
typedef uint64_t Elf64_Addr, Elf64_Off, Elf64_Xword;
typedef int64_t Elf64_Sxword;

struct Elf32_Ehdr {
    unsigned char e_ident[16];
    Elf32_Half e_type, e_machine;
    Elf32_Word e_version;
    Elf32_Addr e_entry;
    Elf32_Off e_phoff, e_shoff;
    Elf32_Word e_flags;
    Elf32_Half e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct Elf64_Ehdr {
    unsigned char e_ident[16];
    Elf64_Half e_type, e_machine;
    Elf64_Word e_version;
    Elf64_Addr e_entry;
    Elf64_Off e_phoff, e_shoff;
    Elf64_Word e_flags;
    Elf64_Half e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct Elf32_Phdr {
    Elf32_Word p_type;
    Elf32_Off p_offset;
    Elf32_Addr p_vaddr, p_paddr;
    Elf32_Word p_filesz, p_memsz, p_flags, p_align;
};
struct Elf64_Phdr {
    Elf64_Word p_type, p_flags;
    Elf64_Off p_offset;
    Elf64_Addr p_vaddr, p_paddr;
    Elf64_Xword p_filesz, p_memsz, p_align;
};
struct Elf32_Dyn {
    Elf32_Sword d_tag;
    union {
        Elf32_Word d_val;
        Elf32_Addr d_ptr;
    } d_un;
};
struct Elf64_Dyn {
    Elf64_Sxword d_tag;
    union {
        Elf64_Xword d_val;
        Elf64_Addr d_ptr;
    } d_un;
};
struct Elf32_Sym {
    Elf32_Word st_name;
    Elf32_Addr st_value;
    Elf32_Word st_size;
    unsigned char st_info, st_other;
    Elf32_Half st_shndx;
};
struct Elf64_Sym {
    Elf64_Word st_name;
    unsigned char st_info, st_other;
    Elf64_Half st_shndx;
    Elf64_Addr st_value;
    Elf64_Xword st_size;
};
struct Elf32_Rel {
    Elf32_Addr r_offset;
    Elf32_Word r_info;
};
struct Elf64_Rel {
    Elf64_Addr r_offset;
    Elf64_Xword r_info;
};
struct Elf32_Rela {
    Elf32_Addr r_offset;
    Elf32_Word r_info;
    Elf32_Sword r_addend;
};
struct Elf64_Rela {
    Elf64_Addr r_offset;
    Elf64_Xword r_info;
    Elf64_Sxword r_addend;
};
// The version records are alike in both classes.
struct Verdef {
    Elf32_Half vd_version, vd_flags, vd_ndx, vd_cnt;
    Elf32_Word vd_hash, vd_aux, vd_next;
};
struct Verdaux {
    Elf32_Word vda_name, vda_next;
};
struct Verneed {
    Elf32_Half vn_version, vn_cnt;
    Elf32_Word vn_file, vn_aux, vn_next;
};
struct Vernaux {
    Elf32_Word vna_hash;
    Elf32_Half vna_flags, vna_other;
    Elf32_Word vna_name, vna_next;
};
static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf64_Ehdr) == 64, "ELF header");
static_assert(sizeof(Elf32_Phdr) == 32 && sizeof(Elf64_Phdr) == 56, "program header");
static_assert(sizeof(Elf32_Dyn) == 8 && sizeof(Elf64_Dyn) == 16, "dynamic entry");
static_assert(sizeof(Elf32_Sym) == 16 && sizeof(Elf64_Sym) == 24, "symbol");
static_assert(sizeof(Elf32_Rel) == 8 && sizeof(Elf64_Rel) == 16, "relocation");
static_assert(sizeof(Elf32_Rela) == 12 && sizeof(Elf64_Rela) == 24, "relocation with addend");
static_assert(sizeof(Verdef) == 20 && sizeof(Verdaux) == 8 && sizeof(Verneed) == 16 && sizeof(Vernaux) == 16,
              "version records");

// The records of this process's class: a library of the other is refused
// before any of them is read.
template <class T32, class T64>
using OfThisClass = typename std::conditional<sizeof(void*) == 8, T64, T32>::type;
typedef OfThisClass<Elf32_Ehdr, Elf64_Ehdr> Ehdr;
typedef OfThisClass<Elf32_Phdr, Elf64_Phdr> Phdr;
typedef OfThisClass<Elf32_Dyn, Elf64_Dyn> Dyn;
typedef OfThisClass<Elf32_Sym, Elf64_Sym> Sym;
typedef OfThisClass<Elf32_Rel, Elf64_Rel> Rel;
typedef OfThisClass<Elf32_Rela, Elf64_Rela> Rela;
typedef OfThisClass<Elf32_Addr, Elf64_Addr> Addr;
typedef Elf32_Word Word;
typedef Elf32_Half Half;

constexpr unsigned SymbolBind(unsigned char info) { return info >> 4; }
constexpr unsigned SymbolType(unsigned char info) { return info & 0xf; }

}  // namespace elf

using namespace elf;

// The ELF identity of this process: a library of any other is refused. Its
// machine is the machine table's (ThisElfMachine).
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// The relocations of this machine's loader: the tables it applies, REL or
// RELA (both where unknown); the relative relocation, whose value is the
// load address plus an addend; and those that bind a slot to a symbol (the
// global offset table's and the procedure linkage table's), which need one.
// 0 for a relocation unknown here.
struct MachineRelocations {
    bool rel, rela;
    uint64_t relative, globDat, jumpSlot;
};
#if defined(__x86_64__)
constexpr MachineRelocations kThis{false, true, R_X86_64_RELATIVE, R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT};
#elif defined(__i386__)
constexpr MachineRelocations kThis{true, false, R_386_RELATIVE, R_386_GLOB_DAT, R_386_JMP_SLOT};
#elif defined(__aarch64__)
constexpr MachineRelocations kThis{false, true, R_AARCH64_RELATIVE, R_AARCH64_GLOB_DAT, R_AARCH64_JUMP_SLOT};
#elif defined(__arm__)
constexpr MachineRelocations kThis{true, false, R_ARM_RELATIVE, R_ARM_GLOB_DAT, R_ARM_JUMP_SLOT};
#elif defined(__riscv)
constexpr MachineRelocations kThis{false, true, R_RISCV_RELATIVE, 0, 0};
#elif defined(__powerpc64__)
constexpr MachineRelocations kThis{false, true, R_PPC64_RELATIVE, 0, 0};
#elif defined(__s390x__)
constexpr MachineRelocations kThis{false, true, R_390_RELATIVE, 0, 0};
#else
constexpr MachineRelocations kThis{true, true, 0, 0, 0};
#endif
constexpr bool kRel = kThis.rel, kRela = kThis.rela;
constexpr uint64_t kRelative = kThis.relative, kGlobDat = kThis.globDat, kJumpSlot = kThis.jumpSlot;

uint64_t RelSym(uint64_t info) { return sizeof(Addr) == 8 ? info >> 32 : uint32_t(info) >> 8; }
uint64_t RelType(uint64_t info) { return sizeof(Addr) == 8 ? info & 0xffffffff : uint32_t(info) & 0xff; }

// False when the bytes cannot all be read; then *error says why.
bool ReadAt(ElfSource& source, void* buffer, size_t size, uint64_t offset, std::string* error) {
    return size == 0 || source.Read(offset, buffer, size, error);
}

// The file's first bytes, read at once: the headers, and the whole of a
// small library, come from here without a read of their own.
class Head {
public:
    enum : uint64_t { kSize = 16384 };

    bool Load(ElfSource& fd, uint64_t size, std::string* error) {
        m_nSize = static_cast<size_t>(size < kSize ? size : kSize);
        m_data.reset(new unsigned char[m_nSize ? m_nSize : 1]);  // read over at once: no zeros first
        return ReadAt(fd, m_data.get(), m_nSize, 0, error);
    }

    // The bytes at [offset, offset + size) when they all lie within it.
    const unsigned char* Bytes(uint64_t offset, uint64_t size) const {
        if (offset > m_nSize || m_nSize - offset < size) return nullptr;
        return m_data.get() + offset;
    }

    // Like ReadAt, from here when it holds the bytes.
    bool Read(ElfSource& fd, void* buffer, size_t size, uint64_t offset, std::string* error) const {
        if (const unsigned char* p = Bytes(offset, size)) {
            memcpy(buffer, p, size);
            return true;
        }
        return ReadAt(fd, buffer, size, offset, error);
    }

private:
    std::unique_ptr<unsigned char[]> m_data;
    size_t m_nSize = 0;
};

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string Damaged(const std::string& what) { return "a damaged ELF file: " + what; }

bool IsPowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The library as the loader sees it once its segments are mapped: addresses
// are the file's own (relative to where it lands). Bytes come from the
// file's head, or are read from the file when first asked for, one loaded
// segment at a time.
class Image {
public:
    Image(ElfSource& fd, const Head& head, std::vector<Phdr> loads)
        : m_fd(fd), m_head(head), m_loads(std::move(loads)), m_data(m_loads.size()) {}

    // The loaded segment whose memory holds [address, address + size).
    const Phdr* Holding(uint64_t address, uint64_t size) const {
        for (const Phdr& s : m_loads)
            if (address >= s.p_vaddr && size <= s.p_memsz && address - s.p_vaddr <= s.p_memsz - size) return &s;
        return nullptr;
    }

    // The bytes at [address, address + size) when they come from the file;
    // null when some lie outside every segment's bytes from the file (or
    // cannot be read: then error() says why).
    const unsigned char* Bytes(uint64_t address, uint64_t size) {
        for (size_t i = 0; i < m_loads.size(); ++i) {
            const Phdr& s = m_loads[i];
            if (address < s.p_vaddr || size > s.p_filesz || address - s.p_vaddr > s.p_filesz - size) continue;
            if (!(s.p_flags & PF_R)) return nullptr;  // mapped, but not to be read
            if (const unsigned char* held = m_head.Bytes(s.p_offset, s.p_filesz)) return held + (address - s.p_vaddr);
            if (m_data[i].size() != s.p_filesz) {
                std::vector<unsigned char> data(s.p_filesz);
                if (!ReadAt(m_fd, data.data(), data.size(), s.p_offset, &m_error)) return nullptr;
                m_data[i].swap(data);
            }
            return m_data[i].data() + (address - s.p_vaddr);
        }
        return nullptr;
    }

    // The file's headers, which are never code, even where a linker maps
    // them with the code (gold does).
    void SetHeaders(uint64_t phoff, uint64_t phsize) {
        m_phoff = phoff;
        m_phsize = phsize;
    }
    bool InHeaders(uint64_t address) const {
        for (const Phdr& s : m_loads) {
            if (address < s.p_vaddr || address - s.p_vaddr >= s.p_filesz) continue;
            const uint64_t offset = s.p_offset + (address - s.p_vaddr);
            return offset < sizeof(Ehdr) || (offset >= m_phoff && offset - m_phoff < m_phsize);
        }
        return false;
    }

    // How many bytes from the file follow address within its segment.
    uint64_t BytesAfter(uint64_t address) const {
        for (const Phdr& s : m_loads)
            if (address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz) return s.p_filesz - (address - s.p_vaddr);
        return 0;
    }

    template <class T>
    bool Read(uint64_t address, T* value) {
        const unsigned char* p = Bytes(address, sizeof(T));
        if (p) memcpy(value, p, sizeof(T));
        return p != nullptr;
    }

    const std::string& error() const { return m_error; }

private:
    ElfSource& m_fd;
    const Head& m_head;
    std::vector<Phdr> m_loads;
    std::vector<std::vector<unsigned char>> m_data;
    std::string m_error;
    uint64_t m_phoff = 0, m_phsize = 0;
};

// The last entry of each tag of the dynamic section that the checks read,
// as the loader keeps it; other tags are the loader's to ignore or not. A
// table by tag number, with no allocation and no search: this runs before
// every load.
class Tags {
public:
    void Set(int64_t tag, uint64_t value) {
        const int slot = Slot(tag);
        if (slot < 0) return;
        m_value[slot] = value;
        m_has[slot / 64] |= uint64_t(1) << (slot % 64);
    }
    bool Has(int64_t tag) const {
        const int slot = Slot(tag);
        return slot >= 0 && (m_has[slot / 64] >> (slot % 64) & 1);
    }
    uint64_t Value(int64_t tag) const {
        const int slot = Slot(tag);
        return slot >= 0 && (m_has[slot / 64] >> (slot % 64) & 1) ? m_value[slot] : 0;
    }

private:
    // The generic tags by number; the few of the OS's range read here after them.
    static constexpr int64_t kOthers[] = {DT_GNU_HASH, DT_VERSYM, DT_RELACOUNT, DT_RELCOUNT,
                                          DT_VERDEF,   DT_VERNEED, DT_AUXILIARY, DT_FILTER};
    static constexpr int kGeneric = 64, kSlots = kGeneric + int(sizeof kOthers / sizeof kOthers[0]);
    static int Slot(int64_t tag) {
        if (tag >= 0 && tag < kGeneric) return int(tag);
        for (int i = 0; i < kSlots - kGeneric; ++i)
            if (kOthers[i] == tag) return kGeneric + i;
        return -1;
    }

    uint64_t m_value[kSlots];
    uint64_t m_has[2] = {0, 0};
    static_assert(kSlots <= 128, "m_has holds a bit per slot");
};

// The checks of the dynamic section and what it points to. Each returns an
// empty string when sound.
class DynamicCheck {
public:
    DynamicCheck(Image& image, ElfFile* file) : m_image(image), m_file(file) {}

    std::string Run(uint64_t dynamic, uint64_t dynamicSize);

private:
    // A table of size bytes at address, from the file; what it is called
    // names it in the message.
    std::string Table(uint64_t address, uint64_t size, const char* what) {
        if (m_image.Bytes(address, size)) return std::string();
        if (!m_image.error().empty()) return m_image.error();
        return Damaged(std::string(what) + " lies outside the file's loaded segments");
    }
    bool StringAt(uint64_t offset) {
        if (offset >= m_strSize) return false;
        const unsigned char* s = m_image.Bytes(m_strTab + offset, m_strSize - offset);
        return s && memchr(s, 0, m_strSize - offset) != nullptr;
    }
    std::string String(uint64_t offset, const char* what) {
        if (StringAt(offset)) return std::string();
        return Damaged(std::string(what) + " is no string of the string table");
    }
    const char* Text(uint64_t offset) { return reinterpret_cast<const char*>(m_image.Bytes(m_strTab + offset, 1)); }

    std::string Strings();
    std::string Hashes();
    std::string Symbols();
    std::string Symbol(uint64_t index);
    std::string Versions();
    std::string Relocations(bool textRelocations);
    std::string RelocationTable(int tableTag, int sizeTag, int entryTag, bool rela, bool textRelocations);
    std::string Target(uint64_t address, bool textRelocations, const char* what);
    std::string Code(int tag, const char* what);
    bool IsCode(uint64_t address) const;
    std::string Array(int tag, int sizeTag, const char* what);
    bool InArrays(uint64_t address) const;
    std::string Functions(int tag, int sizeTag, const char* what);

    // A relocation of a slot of DT_INIT_ARRAY or DT_FINI_ARRAY.
    struct SlotRelocation {
        uint64_t type, symbol;
        int64_t addend;  // for REL and DT_RELR: what the slot holds
    };
    std::multimap<uint64_t, SlotRelocation> m_slots;

    bool Has(int tag) const { return m_values.Has(tag); }
    uint64_t Value(int tag) const { return m_values.Value(tag); }

    // The next record of a chain: forward, and not past the most records
    // any library has.
    static bool Next(uint64_t* at, uint64_t step, unsigned* count) {
        if (step == 0 || *at + step < *at || ++*count > kMostRecords) return false;
        *at += step;
        return true;
    }
    static constexpr unsigned kMostRecords = 1u << 16;

    Image& m_image;
    ElfFile* m_file;
    Tags m_values;
    std::vector<uint64_t> m_needed;        // DT_NEEDED
    uint64_t m_dynamic = 0, m_dynamicSize = 0;
    uint64_t m_strTab = 0, m_strSize = 0, m_symTab = 0;
    uint64_t m_symbols = 0;  // those that the hash tables lead to
    uint64_t m_checked = 0;  // the symbols from the first found sound
    unsigned m_versions = 0;  // the highest version index defined or needed
};

std::string DynamicCheck::Run(uint64_t dynamic, uint64_t dynamicSize) {
    m_dynamic = dynamic;
    m_dynamicSize = dynamicSize;
    // The loader reads entries up to DT_NULL, however far: past the size
    // that the program header gives, to the end of the segment's bytes.
    bool ended = false;
    const uint64_t bytes = m_image.BytesAfter(dynamic);
    for (uint64_t at = dynamic; at + sizeof(Dyn) <= dynamic + bytes; at += sizeof(Dyn)) {
        Dyn entry;
        if (!m_image.Read(at, &entry)) return Table(at, sizeof entry, "the dynamic section");
        if (entry.d_tag == DT_NULL) {
            ended = true;
            m_dynamicSize = at + sizeof entry - dynamic;  // as far as the loader reads
            break;
        }
        if (entry.d_tag == DT_NEEDED) m_needed.push_back(entry.d_un.d_val);
        m_values.Set(entry.d_tag, entry.d_un.d_val);
    }
    // Past the bytes from the file, the segment's memory is zeros: DT_NULL.
    if (!ended && m_image.Holding(dynamic + bytes, sizeof(Dyn))) {
        ended = true;
        m_dynamicSize = bytes + sizeof(Dyn);
    }
    if (!ended) return Damaged("its dynamic section has no end within its segment");

    std::string problem = Strings();
    if (problem.empty()) problem = Hashes();
    if (problem.empty()) problem = Versions();
    if (problem.empty()) problem = Symbols();
    // With relocations in its code, the loader makes every segment writable
    // while it relocates.
    const bool textRelocations = Has(DT_TEXTREL) || (Has(DT_FLAGS) && (Value(DT_FLAGS) & DF_TEXTREL));
    const char* init = "its initialisation functions (DT_INIT_ARRAY)";
    const char* fini = "its termination functions (DT_FINI_ARRAY)";
    if (problem.empty()) problem = Array(DT_INIT_ARRAY, DT_INIT_ARRAYSZ, init);
    if (problem.empty()) problem = Array(DT_FINI_ARRAY, DT_FINI_ARRAYSZ, fini);
    if (problem.empty()) problem = Relocations(textRelocations);
    if (problem.empty()) problem = Code(DT_INIT, "its initialisation function (DT_INIT)");
    if (problem.empty()) problem = Code(DT_FINI, "its termination function (DT_FINI)");
    if (problem.empty()) problem = Functions(DT_INIT_ARRAY, DT_INIT_ARRAYSZ, init);
    if (problem.empty()) problem = Functions(DT_FINI_ARRAY, DT_FINI_ARRAYSZ, fini);
    // DT_PLTGOT is written to only for lazy binding, and the platform loads
    // every library with RTLD_NOW.
    return problem;
}

std::string DynamicCheck::Strings() {
    if (!Has(DT_STRTAB)) return Damaged("it has no string table (DT_STRTAB)");
    // The loader reads the strings it is pointed to, up to their NUL,
    // whatever DT_STRSZ says: each must end within the segment's bytes.
    m_strTab = Value(DT_STRTAB);
    m_strSize = m_image.BytesAfter(m_strTab);
    std::string problem = Table(m_strTab, 1, "its string table (DT_STRTAB)");
    if (!problem.empty()) return problem;
    for (uint64_t needed : m_needed)
        if (problem.empty()) problem = String(needed, "the name of a library it needs (DT_NEEDED)");
    // DT_SONAME the loader does not read for a library opened by its path.
    const std::pair<int, const char*> names[] = {{DT_RPATH, "its run path (DT_RPATH)"},
                                                 {DT_RUNPATH, "its run path (DT_RUNPATH)"},
                                                 {DT_AUXILIARY, "its auxiliary library (DT_AUXILIARY)"},
                                                 {DT_FILTER, "the library it filters (DT_FILTER)"}};
    for (const auto& n : names)
        if (problem.empty() && Has(n.first)) problem = String(Value(n.first), n.second);
    if (!problem.empty()) return problem;
    for (uint64_t needed : m_needed) m_file->needed.push_back(Text(needed));
    if (Has(DT_RUNPATH)) m_file->runPath.reset(new std::string(Text(Value(DT_RUNPATH))));
    if (Has(DT_RPATH)) m_file->rPath.reset(new std::string(Text(Value(DT_RPATH))));
    return problem;
}

// The hash tables say how many symbols there are: the loader follows their
// buckets and chains into the symbol table.
std::string DynamicCheck::Hashes() {
    // Without one, none of its symbols is found, which the loader reports.
    if (!Has(DT_GNU_HASH) && !Has(DT_HASH)) return std::string();
    if (Has(DT_GNU_HASH)) {
        const uint64_t table = Value(DT_GNU_HASH);
        Word head[4];  // buckets, first hashed symbol, bloom words, bloom shift
        if (!m_image.Read(table, &head)) return Table(table, sizeof head, "its symbol hash table (DT_GNU_HASH)");
        // The loader asserts that the bloom filter has a power of two words.
        if (!IsPowerOfTwo(head[2]))
            return Damaged("its symbol hash table (DT_GNU_HASH) has a bloom filter of " + std::to_string(head[2]) +
                           " words, not a power of two");
        const uint64_t buckets = table + sizeof head + uint64_t(head[2]) * sizeof(Addr);
        const uint64_t chains = buckets + uint64_t(head[0]) * 4;
        std::string problem = Table(table, chains - table, "its symbol hash table (DT_GNU_HASH)");
        if (!problem.empty()) return problem;
        // Each chain runs from its bucket's symbol up to an entry with the
        // low bit set; those of the last bucket end last. One of a bucket
        // before the first hashed symbol begins before the chains, where
        // the loader reads the table's own words as hashes: they too must
        // lie within the segment.
        uint64_t last = 0;
        m_symbols = 0;
        for (uint64_t i = 0; i < head[0]; ++i) {
            Word first = 0;
            m_image.Read(buckets + i * 4, &first);
            if (first >= head[1]) {
                last = std::max<uint64_t>(last, first);
                continue;
            }
            if (first == 0) continue;
            for (uint64_t symbol = first;; ++symbol) {
                Word entry;
                if (!m_image.Read(chains - (uint64_t(head[1]) - symbol) * 4, &entry))
                    return Damaged("its symbol hash table (DT_GNU_HASH) has a bucket before its first hashed symbol");
                if (entry & 1) break;
                if (symbol + 1 == head[1]) {
                    last = std::max<uint64_t>(last, head[1]);
                    break;
                }
            }
        }
        if (last != 0) {
            for (uint64_t symbol = last;; ++symbol) {
                Word entry;
                if (!m_image.Read(chains + (symbol - head[1]) * 4, &entry))
                    return Damaged("a chain of its symbol hash table (DT_GNU_HASH) has no end within its segment");
                if (entry & 1) {
                    m_symbols = symbol + 1;
                    break;
                }
            }
        }
    }
    if (Has(DT_HASH)) {
        const uint64_t table = Value(DT_HASH);
        Word head[2];  // buckets, chains
        if (!m_image.Read(table, &head)) return Table(table, sizeof head, "its symbol hash table (DT_HASH)");
        const uint64_t count = uint64_t(head[0]) + head[1];
        std::string problem = Table(table, sizeof head + count * 4, "its symbol hash table (DT_HASH)");
        if (!problem.empty()) return problem;
        std::vector<Word> words(count);
        if (count > 0) memcpy(words.data(), m_image.Bytes(table + sizeof head, count * 4), count * 4);
        // Every symbol lies on one chain at most; one met twice is a loop.
        std::vector<bool> seen(head[1]);
        for (uint64_t b = 0; b < head[0]; ++b) {
            for (Word s = words[b]; s != STN_UNDEF; s = words[head[0] + s]) {
                if (s >= head[1]) return Damaged("its symbol hash table (DT_HASH) names a symbol beyond its chains");
                if (seen[s]) return Damaged("its symbol hash table (DT_HASH) has a chain that loops");
                seen[s] = true;
            }
        }
        m_symbols = std::max<uint64_t>(m_symbols, head[1]);
    }
    return std::string();
}

std::string DynamicCheck::Symbols() {
    if (!Has(DT_SYMTAB)) return Damaged("it has no symbol table (DT_SYMTAB)");
    // DT_SYMENT the loader ignores.
    m_symTab = Value(DT_SYMTAB);
    std::string problem = Table(m_symTab, sizeof(Sym), "its symbol table (DT_SYMTAB)");
    if (!problem.empty()) return problem;
    // The loader compares the names of the symbols it meets on a chain.
    for (uint64_t i = 0; problem.empty() && i < m_symbols; ++i) problem = Symbol(i);
    return problem;
}

// One symbol, as the loader reads it: its entry, its name and its version.
std::string DynamicCheck::Symbol(uint64_t index) {
    if (index < m_checked) return std::string();
    if (index >= UINT64_MAX / sizeof(Sym) || !m_image.Bytes(m_symTab + index * sizeof(Sym), sizeof(Sym)))
        return m_image.error().empty() ? Damaged("a symbol lies outside its symbol table's segment") : m_image.error();
    Sym symbol{};
    m_image.Read(m_symTab + index * sizeof symbol, &symbol);
    std::string problem = String(symbol.st_name, "the name of a symbol");
    // The loader takes a symbol with a value as defined there, an undefined
    // one too, and binds to the address: within the library, unless it is
    // absolute or an offset into thread-local data.
    if (problem.empty() && symbol.st_value != 0 && symbol.st_shndx != SHN_ABS &&
        SymbolType(symbol.st_info) != STT_TLS && !m_image.Holding(symbol.st_value, 0))
        problem = Damaged("a symbol lies outside its loaded segments");
    if (problem.empty() && Has(DT_VERSYM)) {
        Half version = 0;
        if (!m_image.Read(Value(DT_VERSYM) + index * sizeof version, &version))
            return Table(Value(DT_VERSYM) + index * sizeof version, sizeof version, "its symbol versions (DT_VERSYM)");
        version &= 0x7fff;
        if (version != 0 && version > m_versions)
            return Damaged("a symbol has version " + std::to_string(version) + ", which it neither defines nor needs");
    }
    if (problem.empty() && index == m_checked) ++m_checked;
    return problem;
}

// The version records are chains of offsets; the loader keeps one slot per
// version index and takes the index of each symbol from DT_VERSYM.
std::string DynamicCheck::Versions() {
    const std::string loops = Damaged("a chain of its version records does not end");
    unsigned records = 0;
    if (Has(DT_VERDEF)) {
        for (uint64_t at = Value(DT_VERDEF);;) {
            Verdef def;
            if (!m_image.Read(at, &def)) return Table(at, sizeof def, "its version definitions (DT_VERDEF)");
            m_versions = std::max(m_versions, unsigned(def.vd_ndx & 0x7fff));
            uint64_t aux = at;
            if (!Next(&aux, def.vd_aux, &records)) return loops;
            for (;;) {
                Verdaux name;
                if (!m_image.Read(aux, &name)) return Table(aux, sizeof name, "its version definitions (DT_VERDEF)");
                // Its name the loader reads only when another library needs
                // the version, and none links against a plug-in.
                if (name.vda_next == 0) break;
                if (!Next(&aux, name.vda_next, &records)) return loops;
            }
            if (def.vd_next == 0) break;
            if (!Next(&at, def.vd_next, &records)) return loops;
        }
    }
    if (Has(DT_VERNEED)) {
        // Each a string of the table: Strings() checked them.
        std::vector<const char*> needed;
        for (uint64_t n : m_needed) needed.push_back(Text(n));
        const auto before = [](const char* a, const char* b) { return strcmp(a, b) < 0; };
        std::sort(needed.begin(), needed.end(), before);
        for (uint64_t at = Value(DT_VERNEED);;) {
            Verneed need;
            if (!m_image.Read(at, &need)) return Table(at, sizeof need, "its version needs (DT_VERNEED)");
            std::string problem = String(need.vn_file, "the library of a version it needs");
            if (!problem.empty()) return problem;
            // The loader takes the library for granted among those it needs.
            if (!std::binary_search(needed.begin(), needed.end(), Text(need.vn_file), before))
                return Damaged(std::string("it needs a version of ") + Text(need.vn_file) + ", a library it does not need");
            uint64_t aux = at;
            if (!Next(&aux, need.vn_aux, &records)) return loops;
            for (;;) {
                Vernaux version;
                if (!m_image.Read(aux, &version)) return Table(aux, sizeof version, "its version needs (DT_VERNEED)");
                problem = String(version.vna_name, "the name of a version it needs");
                if (!problem.empty()) return problem;
                m_versions = std::max(m_versions, unsigned(version.vna_other & 0x7fff));
                if (version.vna_next == 0) break;
                if (!Next(&aux, version.vna_next, &records)) return loops;
            }
            if (need.vn_next == 0) break;
            if (!Next(&at, need.vn_next, &records)) return loops;
        }
    }
    // With versions, the loader takes each symbol's from DT_VERSYM.
    if (m_versions > 0 && !Has(DT_VERSYM)) return Damaged("it has versions but no symbol versions (DT_VERSYM)");
    return std::string();
}

// A place the loader writes a relocated word to: within a writable segment,
// or any, for a library whose code is relocated too.
std::string DynamicCheck::Target(uint64_t address, bool textRelocations, const char* what) {
    // The loader reads the dynamic section in place while it relocates
    // (a relocation writes four bytes at least).
    if (address < m_dynamic + m_dynamicSize && address + 4 > m_dynamic)
        return Damaged(std::string(what) + " writes into its dynamic section");
    const Phdr* s = m_image.Holding(address, sizeof(Addr));
    if (s && (textRelocations || (s->p_flags & PF_W))) return std::string();
    return Damaged(std::string(what) + " writes " + (s ? "into a read-only segment" : "outside its loaded segments"));
}

std::string DynamicCheck::RelocationTable(int tableTag, int sizeTag, int entryTag, bool rela, bool textRelocations) {
    // A table whose address went missing leaves every slot as the file has it.
    if (!Has(tableTag))
        return Has(sizeTag) && Value(sizeTag) != 0 ? Damaged("it has the size of a relocation table but not its place")
                                                   : std::string();
    const char* what = rela ? "a relocation (DT_RELA)" : "a relocation (DT_REL)";
    if (tableTag == DT_JMPREL) what = "a relocation of its procedure linkage table (DT_JMPREL)";
    const uint64_t entry = rela ? sizeof(Rela) : sizeof(Rel);
    if (entryTag != DT_NULL && (!Has(entryTag) || Value(entryTag) != entry))
        return Damaged(std::string("its relocations have entries of another size than ") + Bytes(entry));
    // An empty table is no table, but linkers name none for the procedure
    // linkage table: its slots would stay as the file has them.
    if (!Has(sizeTag) || (tableTag == DT_JMPREL && Value(sizeTag) == 0))
        return Damaged("its relocation table has no size");
    // The loader reads entries while they begin before the size's end: a
    // last one cut short it reads whole.
    const uint64_t table = Value(tableTag), size = (Value(sizeTag) + entry - 1) / entry * entry;
    if (size < Value(sizeTag)) return Damaged("its relocation table has no size");
    std::string problem = Table(table, size, "its relocation table");
    // The loader applies the first DT_RELACOUNT (DT_RELCOUNT) entries as
    // relative relocations without looking at their type.
    uint64_t relative = 0;
    const int countTag = rela ? DT_RELACOUNT : DT_RELCOUNT;
    if (tableTag != DT_JMPREL && Has(countTag)) relative = Value(countTag);
    for (uint64_t i = 0; problem.empty() && i < size / entry; ++i) {
        Rela r{};
        m_image.Read(table + i * entry, reinterpret_cast<Rel*>(&r));  // the fields both begin with
        if (rela) m_image.Read(table + i * entry, &r);
        // The loader applies the leading relative ones without looking at
        // their type, and on some machines asserts it.
        if (i < relative && kRelative != 0 && RelType(r.r_info) != kRelative)
            return Damaged("its leading relative relocations (DT_RELACOUNT) include another kind");
        const uint64_t type = i < relative ? kRelative : RelType(r.r_info), symbol = i < relative ? 0 : RelSym(r.r_info);
        if (symbol == STN_UNDEF && type != 0 && (type == kGlobDat || type == kJumpSlot))
            return Damaged(std::string(what) + " binds a slot to no symbol");
        if (symbol != STN_UNDEF) {
            problem = Symbol(symbol);
            if (!problem.empty()) return problem;
            // A local symbol is one of the library's own, so defined: the
            // loader takes its value as it stands.
            Sym named{};
            m_image.Read(m_symTab + symbol * sizeof named, &named);
            if (SymbolBind(named.st_info) == STB_LOCAL && named.st_shndx == SHN_UNDEF)
                return Damaged(std::string(what) + " names an undefined local symbol");
        }
        if (type == 0) {
            // A slot of the procedure linkage table left as the file has it
            // sends a call to an address of the file, not of the process:
            // the first call through it, at the latest its termination
            // function's call of __cxa_finalize, faults.
            if (tableTag == DT_JMPREL) return Damaged(std::string(what) + " leaves a slot unrelocated");
            continue;
        }
        problem = Target(r.r_offset, textRelocations, what);
        // A relative relocation makes a pointer into the library itself.
        if (problem.empty() && rela && type == kRelative && kRelative != 0 && !m_image.Holding(r.r_addend, 0))
            problem = Damaged(std::string(what) + " makes a pointer outside its loaded segments");
        if (problem.empty() && InArrays(r.r_offset)) {
            Addr held = 0;
            if (!rela) m_image.Read(r.r_offset, &held);
            m_slots.emplace(r.r_offset, SlotRelocation{type, symbol, rela ? int64_t(r.r_addend) : int64_t(held)});
        }
    }
    return problem;
}

std::string DynamicCheck::Relocations(bool textRelocations) {
    std::string problem;
    if (kRela) problem = RelocationTable(DT_RELA, DT_RELASZ, DT_RELAENT, true, textRelocations);
    if (kRel && problem.empty()) problem = RelocationTable(DT_REL, DT_RELSZ, DT_RELENT, false, textRelocations);
    // Without DT_PLTREL the loader leaves DT_JMPREL alone, and the slots of
    // the procedure linkage table as the file has them.
    if (problem.empty() && Has(DT_JMPREL) && !Has(DT_PLTREL))
        return Damaged("its procedure linkage table has relocations of no kind (DT_PLTREL)");
    if (problem.empty() && Has(DT_PLTREL)) {
        const uint64_t kind = Value(DT_PLTREL);
        if (!((kind == DT_RELA && kRela) || (kind == DT_REL && kRel)))
            return Damaged("its procedure linkage table has relocations of an unknown kind (DT_PLTREL)");
        if (!Has(DT_JMPREL)) return Damaged("its procedure linkage table has no relocations (DT_JMPREL)");
        problem = RelocationTable(DT_JMPREL, DT_PLTRELSZ, DT_NULL, kind == DT_RELA, textRelocations);
    }
    if (problem.empty() && !Has(DT_RELR) && Has(DT_RELRSZ) && Value(DT_RELRSZ) != 0)
        return Damaged("it has the size of a relocation table but not its place");
    if (problem.empty() && Has(DT_RELR)) {
        // Relative relocations, packed: an address, then bitmaps of the
        // words after it.
        // The loader asserts the size of an entry, and reads words while
        // they begin before the size's end.
        if (!Has(DT_RELRENT) || Value(DT_RELRENT) != sizeof(Addr) || !Has(DT_RELRSZ))
            return Damaged("its packed relocations (DT_RELR) have no size of whole entries");
        const uint64_t table = Value(DT_RELR), size = (Value(DT_RELRSZ) + sizeof(Addr) - 1) / sizeof(Addr) * sizeof(Addr);
        if (size < Value(DT_RELRSZ)) return Damaged("its packed relocations (DT_RELR) have no size of whole entries");
        problem = Table(table, size, "its packed relocations (DT_RELR)");
        uint64_t next = 0;
        for (uint64_t i = 0; problem.empty() && i < size / sizeof(Addr); ++i) {
            Addr word = 0;
            m_image.Read(table + i * sizeof word, &word);
            std::vector<uint64_t> places;
            if ((word & 1) == 0) {
                places.push_back(word);
                next = word + sizeof(Addr);
            } else {
                for (unsigned bit = 1; bit < 8 * sizeof(Addr); ++bit)
                    if (word >> bit & 1) places.push_back(next + (bit - 1) * sizeof(Addr));
                next += (8 * sizeof(Addr) - 1) * sizeof(Addr);
            }
            for (uint64_t place : places) {
                if (problem.empty()) problem = Target(place, textRelocations, "a packed relocation (DT_RELR)");
                Addr held = 0;
                if (problem.empty() && InArrays(place) && m_image.Read(place, &held))
                    m_slots.emplace(place, SlotRelocation{kRelative, 0, int64_t(held)});
            }
        }
    }
    return problem;
}

// A function the loader calls: within an executable segment, from the file.
bool DynamicCheck::IsCode(uint64_t address) const {
    const Phdr* s = m_image.Holding(address, 1);
    return s && (s->p_flags & PF_X) && m_image.BytesAfter(address) > 0 && !m_image.InHeaders(address);
}

std::string DynamicCheck::Code(int tag, const char* what) {
    if (!Has(tag) || IsCode(Value(tag))) return std::string();
    return Damaged(std::string(what) + " lies outside its code");
}

bool DynamicCheck::InArrays(uint64_t address) const {
    for (const auto& tags : {std::make_pair(DT_INIT_ARRAY, DT_INIT_ARRAYSZ), std::make_pair(DT_FINI_ARRAY, DT_FINI_ARRAYSZ)})
        if (Has(tags.first) && address >= Value(tags.first) && address - Value(tags.first) < Value(tags.second))
            return true;
    return false;
}

// The loader calls every slot of the array as it stands once relocated: in
// a library that loads anywhere, each slot must be relocated, to a place in
// its code (or to a symbol of another library, which is that one's to say).
std::string DynamicCheck::Functions(int tag, int sizeTag, const char* what) {
    if (!Has(tag) || kRelative == 0) return std::string();
    for (uint64_t slot = Value(tag); slot - Value(tag) + sizeof(Addr) <= Value(sizeTag); slot += sizeof(Addr)) {
        const auto range = m_slots.equal_range(slot);
        if (range.first == range.second) return Damaged(std::string(what) + " are not all relocated");
        for (auto r = range.first; r != range.second; ++r) {
            const SlotRelocation& relocation = r->second;
            uint64_t target = uint64_t(relocation.addend);
            if (relocation.type != kRelative) {
                // A slot of the global offset table, or a weak symbol that
                // may be missing, is no function to call.
                Sym symbol{};
                m_image.Read(m_symTab + relocation.symbol * sizeof symbol, &symbol);
                if (relocation.type == kGlobDat || relocation.type == kJumpSlot ||
                    (symbol.st_shndx == SHN_UNDEF && SymbolBind(symbol.st_info) == STB_WEAK))
                    return Damaged(std::string(what) + " include one that may be missing");
                const unsigned kind = SymbolType(symbol.st_info);
                if (relocation.symbol != STN_UNDEF && kind != STT_FUNC && kind != STT_GNU_IFUNC && kind != STT_NOTYPE)
                    return Damaged(std::string(what) + " include one that is no function");
                if (relocation.symbol != STN_UNDEF && symbol.st_shndx == SHN_UNDEF) continue;
                target += symbol.st_value;
            }
            if (!IsCode(target)) return Damaged(std::string(what) + " include one outside its code");
        }
    }
    return std::string();
}

// An array of functions the loader calls, filled in by relocations.
std::string DynamicCheck::Array(int tag, int sizeTag, const char* what) {
    if (!Has(tag)) return std::string();
    if (!Has(sizeTag)) return Damaged(std::string(what) + " has no size");
    if (Value(sizeTag) == 0 || m_image.Holding(Value(tag), Value(sizeTag))) return std::string();
    return Damaged(std::string(what) + " lies outside its loaded segments");
}

// The properties of the code (PT_GNU_PROPERTY), which the loader reads
// from the segment's memory: it stops at a note that runs past the end.
std::string Notes(Image& image, const Phdr& segment) {
    if (segment.p_memsz > 0 && !image.Bytes(segment.p_vaddr, segment.p_memsz))
        return Damaged("its notes lie outside its loaded segments");
    return std::string();
}

}  // namespace

namespace {

std::string Check(ElfSource& fd, uint64_t size, uint64_t page, ElfFile* file) {
    std::string readError;
    Head head;
    if (!head.Load(fd, size, &readError)) return readError;
    Ehdr header;
    const size_t have = size < sizeof header ? static_cast<size_t>(size) : sizeof header;
    memset(&header, 0, sizeof header);
    if (!head.Read(fd, &header, have, 0, &readError)) return readError;
    file->foreign = true;  // until it is one of this process's kind
    if (size == 0) return "the file is empty";
    if (memcmp(header.e_ident, ELFMAG, size_t(have < SELFMAG ? have : SELFMAG)) != 0)
        return "not an ELF file, so no shared library";
    if (have < sizeof header)
        return "the file is cut short: " + Bytes(size) + ", too few for the ELF header";
    const ModuleKind kind = ReadModuleKind(&header, sizeof header);
    if (kind.elfClass != kClass)
        return std::string("built for ") + (kind.elfClass == ELFCLASS32 ? "32-bit" : "other") +
               " programs, and this one is " + (kClass == ELFCLASS64 ? "64-bit" : "32-bit");
    if (kind.elfByteOrder != kByteOrder) return "built for a machine of the other byte order";
    // Unknown here, the loader alone judges.
    if (ThisElfMachine() != 0 && kind.machine != ThisElfMachine())
        return "built for another kind of processor (ELF machine " + std::to_string(kind.machine) + ")";
    file->foreign = false;
    if (header.e_type != ET_DYN)
        return header.e_type == ET_EXEC  ? "a program, not a shared library"
               : header.e_type == ET_REL ? "an object file, not a shared library"
                                         : "not a shared library (ELF type " + std::to_string(header.e_type) + ")";
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0)
        return Damaged("its header describes no usable program headers");

    const uint64_t tableSize = uint64_t(header.e_phnum) * sizeof(Phdr);
    if (header.e_phoff > size || tableSize > size - header.e_phoff)
        return "the file is cut short: " + Bytes(size) + ", too few for its program headers";
    std::vector<Phdr> segments(header.e_phnum);
    if (!head.Read(fd, segments.data(), tableSize, header.e_phoff, &readError)) return readError;
    // The loader maps every segment from the file and faults (SIGBUS) on the
    // first page that lies past its end, so a file cut short is caught here
    // first: each segment's bytes must lie within the file.
    uint64_t needed = 0;
    for (const Phdr& s : segments) {
        // Only the loaded segments are mapped from the file.
        if (s.p_type != PT_LOAD || s.p_filesz == 0) continue;
        const uint64_t end = uint64_t(s.p_offset) + uint64_t(s.p_filesz);
        if (end < s.p_offset) return Damaged("a segment ends beyond any file size");
        if (end > needed) needed = end;
    }
    if (needed > size) return "the file is cut short: " + Bytes(size) + ", where its contents need " + Bytes(needed);

    // The loaded segments: in ascending order of address, on pages of their
    // own, each mapped from a file offset that matches its address.
    std::vector<Phdr> loads;
    uint64_t filesEnd = 0;
    for (const Phdr& s : segments) {
        if (s.p_type != PT_LOAD) continue;
        const auto which = [&loads] { return "loaded segment " + std::to_string(loads.size() + 1); };
        if (s.p_memsz == 0) return Damaged(which() + " is empty");
        if (s.p_filesz > s.p_memsz) return Damaged(which() + " has more bytes in the file than in memory");
        // Code comes whole from the file: what the loader fills with zeros
        // would be run.
        if ((s.p_flags & PF_X) && s.p_filesz != s.p_memsz) return Damaged(which() + " has code that is not in the file");
        if (s.p_vaddr + s.p_memsz < s.p_vaddr) return Damaged(which() + " ends beyond any address");
        if ((s.p_vaddr - s.p_offset) % page != 0)
            return Damaged(which() + " lies at an address that does not match its place in the file");
        // The alignment is the loader's to judge: it refuses one that is no
        // multiple of the page, and maps by it or fails to.
        if (!loads.empty() && s.p_vaddr / page * page < loads.back().p_vaddr + loads.back().p_memsz)
            return Damaged(which() + " overlaps the one before or lies before it");
        // Its bytes follow those of the one before in the file as well.
        if (s.p_filesz > 0 && filesEnd > s.p_offset)
            return Damaged(which() + " takes bytes of the file that the one before takes, or lies before them");
        if (s.p_filesz > 0) filesEnd = s.p_offset + s.p_filesz;
        loads.push_back(s);
    }
    if (loads.empty()) return Damaged("it has no loaded segment");

    Image image(fd, head, loads);
    image.SetHeaders(header.e_phoff, tableSize);
    const Phdr* dynamic = nullptr;
    for (const Phdr& s : segments) {
        switch (s.p_type) {
            case PT_DYNAMIC:
                dynamic = &s;  // the loader takes the last
                break;
            case PT_PHDR: {
                // What the loader reports as the program headers once loaded.
                const Phdr* holder = image.Holding(s.p_vaddr, tableSize);
                if (!holder || s.p_vaddr - holder->p_vaddr + holder->p_offset != header.e_phoff ||
                    s.p_vaddr - holder->p_vaddr + tableSize > holder->p_filesz)
                    return Damaged("its program headers (PT_PHDR) are not where it loads them");
                break;
            }
            case PT_TLS:
                // The loader copies a thread's first copy from the file's
                // bytes; their sizes and alignment it takes as they are.
                if (s.p_filesz > 0 && !image.Bytes(s.p_vaddr, s.p_filesz))
                    return image.error().empty() ? Damaged("its thread-local data (PT_TLS) lies outside its loaded segments")
                                                 : image.error();
                break;
            case PT_GNU_RELRO: {
                // The loader makes read-only the whole pages from the one
                // that holds its start up to the one that holds its end,
                // that one left out: linkers pad its end past the loaded
                // bytes, to the end of the page (lld does). Those pages lie
                // within the segment that holds its start, and hold nothing
                // else of the library: other bytes there, code or data,
                // would lose their execution or their writes, and pages
                // beyond the segment's are another segment's or another
                // mapping's.
                const char* what = "the part it makes read-only after relocation (PT_GNU_RELRO)";
                const uint64_t from = s.p_vaddr / page * page, end = s.p_vaddr + s.p_memsz;
                // One that wraps around the address space makes mprotect
                // fail, and the loader refuse the library.
                const uint64_t to = end / page * page;
                if (end < s.p_vaddr || to <= from) break;
                const Phdr* holder = image.Holding(s.p_vaddr, 1);
                for (const Phdr& l : loads) {
                    const uint64_t a = std::max<uint64_t>(l.p_vaddr, from), b = std::min<uint64_t>(l.p_vaddr + l.p_memsz, to);
                    if (a < b && (!holder || l.p_vaddr != holder->p_vaddr || a < s.p_vaddr || b > end))
                        return Damaged(std::string(what) + " takes in pages of other code or data");
                }
                const uint64_t limit = holder ? holder->p_vaddr + holder->p_memsz : loads.back().p_vaddr + loads.back().p_memsz;
                if (from < loads.front().p_vaddr / page * page || to > (limit + page - 1) / page * page)
                    return Damaged(std::string(what) + " reaches past the pages of its segment");
                break;
            }
            // PT_GNU_EH_FRAME the loader does not read: the unwinder does,
            // through the library's code.
            // The loader reads the properties of the code (PT_GNU_PROPERTY);
            // other notes (PT_NOTE) it leaves alone.
            case PT_GNU_PROPERTY: {
                const std::string problem = Notes(image, s);
                if (!problem.empty()) return image.error().empty() ? problem : image.error();
                break;
            }
            default:
                break;
        }
    }
    // One of no bytes the loader refuses.
    if (!dynamic || dynamic->p_filesz == 0) return Damaged("it has no dynamic section");
    const Phdr* holder = image.Holding(dynamic->p_vaddr, sizeof(Dyn));
    if (!holder || !image.Bytes(dynamic->p_vaddr, sizeof(Dyn)))
        return image.error().empty() ? Damaged("its dynamic section lies outside its loaded segments") : image.error();
    // One marked writable the loader writes to: it relocates the addresses
    // in its entries in place.
    if ((dynamic->p_flags & PF_W) && !(holder->p_flags & PF_W))
        return Damaged("its dynamic section lies in a read-only segment");
    const std::string problem = DynamicCheck(image, file).Run(dynamic->p_vaddr, dynamic->p_filesz);
    return image.error().empty() ? problem : image.error();
}

}  // namespace

ElfFile ReadElfFile(ElfSource& source, uint64_t size, uint64_t pageSize) {
    ElfFile file;
    file.problem = Check(source, size, pageSize, &file);
    if (!file.problem.empty()) {
        file.needed.clear();
        file.runPath.reset();
        file.rPath.reset();
    }
    return file;
}

}  // namespace platform
