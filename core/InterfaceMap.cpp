// CInterfaceMap: the interface registry, names to interface pointers.
#include "core/InterfaceMap.h"

#include <string.h>

#include <algorithm>
#include <new>

namespace IAPP_interface {

namespace {
const uintptr_t kIndexMask = (static_cast<uintptr_t>(1) << CInterfaceMap::kIndexBits) - 1;
// The index field holds index + 1, so that no handle is null; the table's
// records hold it in 32 bits.
const uintptr_t kMaxSlots = kIndexMask < 0xFFFFFFFEu ? kIndexMask : 0xFFFFFFFEu;
static_assert(CInterfaceMap::kLastGeneration == (~static_cast<uintptr_t>(0) >> CInterfaceMap::kIndexBits),
              "the generation fills the bits above the index");
}  // namespace

CInterfaceMap::CInterfaceMap(IAppCore* owner, uint32_t lastGeneration)
    : m_pOwner(owner), m_nLastGeneration(lastGeneration < kLastGeneration ? lastGeneration : kLastGeneration) {
    (void)m_pOwner;
}

CInterfaceMap::~CInterfaceMap() { Clear(); }

CInterfaceMap::Name* CInterfaceMap::Name::Make(WNameRef name) {
    if (name.size >= 0xFFFFFFFFu || name.size > (static_cast<size_t>(-1) - sizeof(Name)) / sizeof(WChar) - 1)
        throw std::bad_alloc();
    Name* made = static_cast<Name*>(::operator new(sizeof(Name) + (name.size + 1) * sizeof(WChar)));
    made->size = static_cast<uint32_t>(name.size);
    WChar* text = reinterpret_cast<WChar*>(made + 1);
    if (name.size) memcpy(text, name.text, name.size * sizeof(WChar));
    text[name.size] = 0;
    return made;
}

bool CInterfaceMap::Live(void* handle, uint32_t& index) const {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t field = value & kIndexMask;
    if (field == 0 || field > m_Slots.size()) return false;
    const Slot& slot = m_Slots[field - 1];
    if (!slot.name || slot.generation != (value >> kIndexBits)) return false;
    index = static_cast<uint32_t>(field - 1);
    return true;
}

void* CInterfaceMap::HandleOf(uint32_t index) const {
    const uintptr_t value = (static_cast<uintptr_t>(m_Slots[index].generation) << kIndexBits) | (index + 1u);
    return reinterpret_cast<void*>(value);
}

// Makes sure a free slot is at hand, before the entry that takes it exists.
void CInterfaceMap::ReserveSlot() {
    if (m_nFree != kNone) return;
    if (m_Slots.size() >= kMaxSlots) throw std::bad_alloc();
    m_Slots.push_back(Slot{nullptr, nullptr, 0, kNone});
    m_nFree = static_cast<uint32_t>(m_Slots.size() - 1);
}

uint32_t CInterfaceMap::TakeSlot(Name* name, void* pInterface) {
    const uint32_t index = m_nFree;
    Slot& slot = m_Slots[index];
    m_nFree = slot.link;
    slot.name = name;
    slot.pInterface = pInterface;
    return index;
}

// A slot that has had its last generation is never handed out again.
void CInterfaceMap::ReleaseSlot(uint32_t index) {
    Slot& slot = m_Slots[index];
    slot.name = nullptr;
    slot.pInterface = nullptr;
    if (slot.generation == m_nLastGeneration) {
        slot.link = kNone;
        return;
    }
    ++slot.generation;
    slot.link = m_nFree;
    m_nFree = index;
}

// Under the lock, or through the open gate: reads the table and the slots,
// writes nothing.
void* CInterfaceMap::Lookup(WNameRef name, uint32_t hash) const {
    const Record* found = m_Table.Find(hash, [&](const Record& r) {
        if (r.hash != hash) return false;
        const Name& own = *m_Slots[r.slot - 1].name;
        return SameName(own.Text(), own.size, name.text, name.size);
    });
    return found ? m_Slots[found->slot - 1].pInterface : nullptr;
}

void* CInterfaceMap::Insert(WNameRef name, void* pInterface) {
    const uint32_t hash = HashOf(name);
    CAutoLock lock(m_Lock);
    if (Lookup(name, hash)) return nullptr;
    // Any allocation may throw; a copy freed again, a free slot or room in
    // a table left over changes nothing that anyone sees. Only what the
    // look-ups read waits for the gate.
    NamePtr copy(Name::Make(name));
    const uintptr_t address = reinterpret_cast<uintptr_t>(pInterface);
    m_ByAddress.Reserve(address);
    CReadGate::Writer writer(m_Gate);
    ReserveSlot();
    m_Table.Reserve(m_Table.Size() + 1);
    const uint32_t index = TakeSlot(copy.release(), pInterface);
    Record record;
    record.hash = hash;
    record.slot = index + 1;
    m_Table.Insert(record, [](const Record&) { return false; });
    m_Slots[index].link = m_ByAddress.Add(address, index);
    return HandleOf(index);
}

void CInterfaceMap::Unindex(uint32_t index) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(m_Slots[index].pInterface);
    m_ByAddress.Remove(address, m_Slots[index].link,
                       [this](uint32_t moved, CAddressIndex<uint32_t>::Pos place) { m_Slots[moved].link = place; });
    const uint32_t slot = index + 1;
    m_Table.Erase(HashOf(m_Slots[index].name->Ref()), [slot](const Record& r) { return r.slot == slot; });
}

// The name leaves with the entry, in *out: a withdrawal must not fail for
// lack of memory, and the name is freed with *out, after the lock.
int CInterfaceMap::Remove(void* handle, Withdrawn& out) {
    NamePtr name;
    {
        CAutoLock lock(m_Lock);
        uint32_t index;
        if (!Live(handle, index)) return 0;
        CReadGate::Writer writer(m_Gate);
        Unindex(index);
        name.reset(m_Slots[index].name);
        ReleaseSlot(index);
    }
    out.m_pName.swap(name);
    return 1;
}

void* CInterfaceMap::Find(WNameRef name) {
    const uint32_t hash = HashOf(name);
    {
        CReadGate::Reader reader(m_Gate);
        if (reader.In()) return Lookup(name, hash);
    }
    // A change is under way: its lock is free again once it is over.
    CAutoLock lock(m_Lock);
    return Lookup(name, hash);
}

void CInterfaceMap::RemoveWithin(uintptr_t begin, uintptr_t end, std::vector<WString>& names) {
    CAutoLock lock(m_Lock);
    std::vector<uint32_t> found;
    m_ByAddress.Within(begin, end, found);
    std::sort(found.begin(), found.end(), [this](uint32_t a, uint32_t b) {
        const Name& x = *m_Slots[a].name;
        const Name& y = *m_Slots[b].name;
        return WNameLess::Less(x.Text(), x.size, y.Text(), y.size);
    });
    for (uint32_t index : found) {
        const Name* own = m_Slots[index].name;
        names.emplace_back(own->Text(), own->size);  // may throw: this entry stays
        NamePtr name;
        CReadGate::Writer writer(m_Gate);
        Unindex(index);
        name.reset(m_Slots[index].name);
        ReleaseSlot(index);
    }
}

void CInterfaceMap::Clear() {
    // Swapping the table out needs no allocation, so Clear cannot fail. The
    // slots stay, each a generation on, so that no handle given out before
    // matches an entry made after; once the table is empty no look-up
    // reaches them, and their names are freed with the gate open.
    Table taken;
    CAddressIndex<uint32_t> unindexed;
    CAutoLock lock(m_Lock);
    {
        CReadGate::Writer writer(m_Gate);
        taken.Swap(m_Table);
    }
    unindexed.Swap(m_ByAddress);
    for (uint32_t index = 0; index < m_Slots.size(); ++index) {
        if (!m_Slots[index].name) continue;
        NamePtr name(m_Slots[index].name);
        ReleaseSlot(index);
    }
}

}  // namespace IAPP_interface
