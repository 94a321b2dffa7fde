#include "core/InterfaceMap.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <tuple>

namespace IAPP_interface {

namespace {
const uintptr_t kIndexMask = (static_cast<uintptr_t>(1) << CInterfaceMap::kIndexBits) - 1;
// The index field holds index + 1, so that no handle is null.
const uintptr_t kMaxSlots = kIndexMask;
static_assert(CInterfaceMap::kLastGeneration == (~static_cast<uintptr_t>(0) >> CInterfaceMap::kIndexBits),
              "the generation fills the bits above the index");
}  // namespace

CInterfaceMap::CInterfaceMap(IAppCore* owner, uint32_t lastGeneration)
    : m_pOwner(owner), m_nLastGeneration(lastGeneration < kLastGeneration ? lastGeneration : kLastGeneration) {
    (void)m_pOwner;
}

CInterfaceMap::~CInterfaceMap() { Clear(); }

CInterfaceMap::Key::Key(WNameRef name) : m_nSize(static_cast<uint32_t>(name.size)) {
    if (name.size >= 0xFFFFFFFFu) throw std::bad_alloc();
    WChar* text = m_Text;
    if (!Inline()) {
        text = new WChar[name.size + 1];
        memcpy(m_Text, &text, sizeof text);
    }
    if (name.size) memcpy(text, name.text, name.size * sizeof(WChar));
    text[name.size] = 0;
}

CInterfaceMap::Key::~Key() {
    if (!Inline()) delete[] Text();
}

const WChar* CInterfaceMap::Key::Text() const {
    if (Inline()) return m_Text;
    const WChar* text;
    memcpy(&text, m_Text, sizeof text);
    return text;
}

const WChar* CInterfaceMap::Withdrawn::Name() const { return m_Node ? m_Node.key().Text() : nullptr; }

bool CInterfaceMap::Live(void* handle, uint32_t& index) const {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t field = value & kIndexMask;
    if (field == 0 || field > m_Slots.size()) return false;
    const Slot& slot = m_Slots[field - 1];
    if (slot.next != kLive || slot.generation != (value >> kIndexBits)) return false;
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
    m_Slots.push_back(Slot{Map::iterator(), 0, kNone, 0});
    m_nFree = static_cast<uint32_t>(m_Slots.size() - 1);
}

uint32_t CInterfaceMap::TakeSlot(Map::iterator entry) {
    const uint32_t index = m_nFree;
    Slot& slot = m_Slots[index];
    m_nFree = slot.next;
    slot.entry = entry;
    slot.next = kLive;
    return index;
}

// A slot that has had its last generation is never handed out again.
void CInterfaceMap::ReleaseSlot(uint32_t index) {
    Slot& slot = m_Slots[index];
    slot.entry = Map::iterator();
    if (slot.generation == m_nLastGeneration) {
        slot.next = kNone;
        return;
    }
    ++slot.generation;
    slot.next = m_nFree;
    m_nFree = index;
}

void* CInterfaceMap::Insert(WNameRef name, void* pInterface) {
    CAutoLock lock(m_Lock);
    auto it = m_Map.lower_bound(name);
    if (it != m_Map.end() && !KeyLess()(name, it->first)) return nullptr;
    // Any allocation may throw; a free slot or room in the index left over
    // changes nothing that anyone sees.
    ReserveSlot();
    const uintptr_t address = reinterpret_cast<uintptr_t>(pInterface);
    m_ByAddress.Reserve(address);
    it = m_Map.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(name),
                            std::forward_as_tuple(Entry{pInterface, m_nFree}));
    const uint32_t index = TakeSlot(it);
    m_Slots[index].place = m_ByAddress.Add(address, index);
    return HandleOf(index);
}

void CInterfaceMap::Unindex(uint32_t index) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(m_Slots[index].entry->second.pInterface);
    m_ByAddress.Remove(address, m_Slots[index].place,
                       [this](uint32_t moved, CAddressIndex<uint32_t>::Pos place) { m_Slots[moved].place = place; });
}

// The node leaves the map whole, name and all: a withdrawal must not fail
// for lack of memory, and it is freed with *out, after the lock.
int CInterfaceMap::Remove(void* handle, Withdrawn& out) {
    CAutoLock lock(m_Lock);
    uint32_t index;
    if (!Live(handle, index)) return 0;
    Unindex(index);
    out.m_Node = m_Map.extract(m_Slots[index].entry);
    ReleaseSlot(index);
    return 1;
}

void* CInterfaceMap::Find(WNameRef name) {
    CAutoLock lock(m_Lock);
    auto it = m_Map.find(name);
    return it == m_Map.end() ? nullptr : it->second.pInterface;
}

void CInterfaceMap::RemoveWithin(uintptr_t begin, uintptr_t end, std::vector<WString>& names) {
    CAutoLock lock(m_Lock);
    std::vector<uint32_t> found;
    m_ByAddress.Within(begin, end, found);
    std::sort(found.begin(), found.end(), [this](uint32_t a, uint32_t b) {
        return KeyLess()(m_Slots[a].entry->first, m_Slots[b].entry->first);
    });
    for (uint32_t index : found) {
        const Map::iterator it = m_Slots[index].entry;
        const WNameRef name = it->first.Ref();
        names.emplace_back(name.text, name.size);  // may throw: this entry stays
        Unindex(index);
        ReleaseSlot(index);
        m_Map.erase(it);
    }
}

void CInterfaceMap::Clear() {
    // Swapping the entries out needs no allocation, so Clear cannot fail,
    // and the nodes are freed after the lock is released. The slots stay,
    // each a generation on, so that no handle given out before matches an
    // entry made after.
    Map taken;
    CAddressIndex<uint32_t> unindexed;
    {
        CAutoLock lock(m_Lock);
        taken.swap(m_Map);
        unindexed.Swap(m_ByAddress);
        for (auto& entry : taken) ReleaseSlot(entry.second.slot);
    }
}

}  // namespace IAPP_interface
