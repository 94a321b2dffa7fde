// CInterfaceMap: the interface registry, names to interface pointers.
#ifndef CORE_INTERFACEMAP_H
#define CORE_INTERFACEMAP_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "IAppCore.h"
#include "core/AddressIndex.h"
#include "core/Lock.h"
#include "core/OpenTable.h"
#include "core/ReadGate.h"
#include "core/WName.h"
#include "platform/Memory.h"

namespace IAPP_interface {

// Names in an open-addressed table of small records (core/OpenTable.h): a
// record holds the name's hash and its slot in the handle table, the slot
// holds the name's own copy and the interface pointer. A look-up hashes the
// name once, then compares the hash and the slot's name, exactly, code unit
// by code unit. Look-ups pass the read gate (core/ReadGate.h), taking no lock
// and writing nothing that another thread's look-up writes; changes hold the
// lock and close the gate.
class CInterfaceMap {
    // A name's own copy: its length, then its code units and a NUL.
    struct Name {
        uint32_t size;
        const WChar* Text() const { return reinterpret_cast<const WChar*>(this + 1); }
        WNameRef Ref() const { return WNameRef{Text(), size}; }
        static Name* Make(WNameRef name);
    };
    struct FreeName {
        void operator()(Name* name) const { ::operator delete(name); }
    };
    typedef std::unique_ptr<Name, FreeName> NamePtr;

    // slot: the slot's index plus one, 0 where the place is free.
    struct Record {
        uint32_t hash = 0;
        uint32_t slot = 0;
    };
    struct RecordTraits {
        static bool Empty(const Record& r) { return r.slot == 0; }
        static size_t Hash(const Record& r) { return r.hash; }
        static void Clear(Record& r) { r.slot = 0; }
    };
    typedef COpenTable<Record, RecordTraits, platform::TableAllocator> Table;

public:
    // A handle holds its slot's index in the low bits and the slot's
    // generation above them: 32 and 32 bits on 64-bit systems, 20 (a
    // million slots) and 12 on 32-bit ones.
    static constexpr unsigned kIndexBits = sizeof(uintptr_t) >= 8 ? 32 : 20;
    static constexpr uint32_t kLastGeneration = sizeof(uintptr_t) >= 8 ? 0xFFFFFFFFu : 0xFFFu;

    // An entry that Remove took out. Its name stays readable as long as
    // this lives, so that a withdrawal copies nothing.
    class Withdrawn {
    public:
        const WChar* Name() const { return m_pName ? m_pName->Text() : nullptr; }

    private:
        friend class CInterfaceMap;
        NamePtr m_pName;
    };

    // lastGeneration: a smaller one, for tests of a slot's retirement.
    explicit CInterfaceMap(IAppCore* owner, uint32_t lastGeneration = kLastGeneration);
    ~CInterfaceMap();
    CInterfaceMap(const CInterfaceMap&) = delete;
    CInterfaceMap& operator=(const CInterfaceMap&) = delete;

    // The new entry's handle; null when the name is taken. Throws
    // std::bad_alloc when memory runs out, the registry unchanged.
    void* Insert(WNameRef name, void* pInterface);
    void* Insert(const WString& name, void* pInterface) {
        return Insert(WNameRef{name.data(), name.size()}, pInterface);
    }
    // 1 and the entry in *out when removed; 0 when no entry has the handle,
    // *out untouched. Allocates nothing, so it cannot fail, and takes
    // constant time.
    int Remove(void* handle, Withdrawn& out);
    // Allocates nothing and takes no lock unless a change is under way.
    void* Find(WNameRef name);
    void* Find(const WString& name) { return Find(WNameRef{name.data(), name.size()}); }
    // Removes every entry whose interface pointer lies in [begin, end) and
    // appends the names to *names, in the order of the names. Costs what
    // the range holds, not what the registry holds.
    void RemoveWithin(uintptr_t begin, uintptr_t end, std::vector<WString>& names);
    void Clear();

private:
    // A handle is a number, never an address: the index of its slot plus
    // one, and the slot's generation above it. A slot counts a generation
    // each time its entry goes, and retires after its last one, so a handle
    // that was taken back never matches again; and a handle is looked up,
    // never followed: whatever a caller passes is only compared.
    struct Slot {
        Name* name;  // while live; null otherwise
        void* pInterface;
        uint32_t generation;
        // While live: its place in the index by address. Otherwise the
        // next free slot, kNone at the end or once retired.
        uint32_t link;
    };
    enum : uint32_t { kNone = 0xFFFFFFFFu };

    static uint32_t HashOf(WNameRef name) { return static_cast<uint32_t>(NameHash(name.text, name.size)); }
    void* Lookup(WNameRef name, uint32_t hash) const;
    bool Live(void* handle, uint32_t& index) const;
    void* HandleOf(uint32_t index) const;
    void ReserveSlot();
    uint32_t TakeSlot(Name* name, void* pInterface);
    void ReleaseSlot(uint32_t index);
    void Unindex(uint32_t index);

    IAppCore* m_pOwner;
    Table m_Table;
    std::vector<Slot> m_Slots;
    // The live slots by their interface pointer, for RemoveWithin.
    CAddressIndex<uint32_t> m_ByAddress;
    uint32_t m_nFree = kNone;  // the first free slot
    const uint32_t m_nLastGeneration;
    CLock m_Lock{LockRank::kRegistry, "registry"};
    CReadGate m_Gate;
};

}  // namespace IAPP_interface

#endif  // CORE_INTERFACEMAP_H
