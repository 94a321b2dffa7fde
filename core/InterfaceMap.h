// CInterfaceMap: the interface registry, names to interface pointers.
#ifndef CORE_INTERFACEMAP_H
#define CORE_INTERFACEMAP_H

#include <stdint.h>

#include <map>
#include <vector>

#include "IAppCore.h"
#include "core/AddressIndex.h"
#include "core/Lock.h"
#include "core/WName.h"

namespace IAPP_interface {

class CInterfaceMap {
    // A name, NUL-terminated, kept in the map's node itself when it is
    // short, as most are: a look-up then reads one block per step down the
    // tree, and an insertion allocates once.
    class Key {
    public:
        explicit Key(WNameRef name);
        ~Key();
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;

        const WChar* Text() const;
        WNameRef Ref() const { return WNameRef{Text(), m_nSize}; }

    private:
        enum { kInline = 26 };  // code units, the NUL included
        bool Inline() const { return m_nSize < kInline; }
        uint32_t m_nSize;
        WChar m_Text[kInline];  // the text, or where a longer one lies
    };

    struct KeyLess {
        typedef void is_transparent;
        static bool Less(const WNameRef& a, const WNameRef& b) { return WNameLess::Less(a.text, a.size, b.text, b.size); }
        bool operator()(const Key& a, const Key& b) const { return Less(a.Ref(), b.Ref()); }
        bool operator()(const Key& a, const WNameRef& b) const { return Less(a.Ref(), b); }
        bool operator()(const WNameRef& a, const Key& b) const { return Less(a, b.Ref()); }
    };

    struct Entry {
        void* pInterface;
        uint32_t slot;  // its place in the handle table
    };
    typedef std::map<Key, Entry, KeyLess> Map;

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
        const WChar* Name() const;

    private:
        friend class CInterfaceMap;
        Map::node_type m_Node;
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
    // constant time besides the erase.
    int Remove(void* handle, Withdrawn& out);
    // Allocates nothing.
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
        Map::iterator entry;  // while live
        uint32_t generation;
        uint32_t next;  // kLive, or the next free slot (kNone at the end)
        uint32_t place;  // while live: its place in the index by address
    };
    enum : uint32_t { kLive = 0xFFFFFFFFu, kNone = 0xFFFFFFFEu };

    bool Live(void* handle, uint32_t& index) const;
    void* HandleOf(uint32_t index) const;
    void ReserveSlot();
    uint32_t TakeSlot(Map::iterator entry);
    void ReleaseSlot(uint32_t index);
    void Unindex(uint32_t index);

    IAppCore* m_pOwner;
    Map m_Map;
    std::vector<Slot> m_Slots;
    // The live slots by their interface pointer, for RemoveWithin.
    CAddressIndex<uint32_t> m_ByAddress;
    uint32_t m_nFree = kNone;  // the first free slot
    const uint32_t m_nLastGeneration;
    CLock m_Lock{LockRank::kRegistry, "registry"};
};

}  // namespace IAPP_interface

#endif  // CORE_INTERFACEMAP_H
