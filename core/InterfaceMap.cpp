#include "core/InterfaceMap.h"

#include <memory>

namespace IAPP_interface {

CInterfaceMap::CInterfaceMap(IAppCore* owner) : m_pOwner(owner) { (void)m_pOwner; }

CInterfaceMap::~CInterfaceMap() { Clear(); }

void* CInterfaceMap::Insert(WNameRef name, void* pInterface) {
    CAutoLock lock(m_Lock);
    auto it = m_Map.lower_bound(name);
    if (it != m_Map.end() && !WNameLess()(name, it->first)) return nullptr;
    // The cell is owned here until the map holds it, so a failed insertion
    // leaves the registry as it was.
    std::unique_ptr<Cell> cell(new Cell{pInterface});
    m_Map.emplace_hint(it, WString(name.text, name.size), cell.get());
    return cell.release();
}

int CInterfaceMap::Remove(void* handle, WString& name) {
    CAutoLock lock(m_Lock);
    for (auto it = m_Map.begin(); it != m_Map.end(); ++it) {
        if (it->second != handle) continue;
        // The key is moved out of its node rather than copied: a withdrawal
        // must not fail for lack of memory.
        auto node = m_Map.extract(it);
        delete node.mapped();
        name = std::move(node.key());
        return 1;
    }
    return 0;
}

void* CInterfaceMap::Find(WNameRef name) {
    CAutoLock lock(m_Lock);
    auto it = m_Map.find(name);
    return it == m_Map.end() ? nullptr : it->second->pInterface;
}

void CInterfaceMap::RemoveWithin(uintptr_t begin, uintptr_t end, std::vector<WString>& names) {
    CAutoLock lock(m_Lock);
    for (auto it = m_Map.begin(); it != m_Map.end();) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(it->second->pInterface);
        if (p < begin || p >= end) {
            ++it;
            continue;
        }
        names.push_back(it->first);  // may throw: this entry stays
        delete it->second;
        it = m_Map.erase(it);
    }
}

void CInterfaceMap::Clear() {
    // Swapping the entries out needs no allocation, so Clear cannot fail,
    // and the cells are freed after the lock is released.
    std::map<WString, Cell*, WNameLess> taken;
    {
        CAutoLock lock(m_Lock);
        taken.swap(m_Map);
    }
    for (auto& entry : taken) delete entry.second;
}

}  // namespace IAPP_interface
