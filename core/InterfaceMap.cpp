#include "core/InterfaceMap.h"

#include <string.h>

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
    m_Slots.push_back(Slot{Map::iterator(), 0, kNone});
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
    // Either allocation may throw; a free slot left over changes nothing
    // that anyone sees.
    ReserveSlot();
    it = m_Map.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(name),
                            std::forward_as_tuple(Entry{pInterface, m_nFree}));
    return HandleOf(TakeSlot(it));
}

// The node leaves the map whole, name and all: a withdrawal must not fail
// for lack of memory, and it is freed with *out, after the lock.
int CInterfaceMap::Remove(void* handle, Withdrawn& out) {
    CAutoLock lock(m_Lock);
    uint32_t index;
    if (!Live(handle, index)) return 0;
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
    for (auto it = m_Map.begin(); it != m_Map.end();) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(it->second.pInterface);
        if (p < begin || p >= end) {
            ++it;
            continue;
        }
        const WNameRef name = it->first.Ref();
        names.emplace_back(name.text, name.size);  // may throw: this entry stays
        ReleaseSlot(it->second.slot);
        it = m_Map.erase(it);
    }
}

void CInterfaceMap::Clear() {
    // Swapping the entries out needs no allocation, so Clear cannot fail,
    // and the nodes are freed after the lock is released. The slots stay,
    // each a generation on, so that no handle given out before matches an
    // entry made after.
    Map taken;
    {
        CAutoLock lock(m_Lock);
        taken.swap(m_Map);
        for (auto& entry : taken) ReleaseSlot(entry.second.slot);
    }
}

}  // namespace IAPP_interface
