// CInterfaceMap: the interface registry, names to interface pointers.
#ifndef CORE_INTERFACEMAP_H
#define CORE_INTERFACEMAP_H

#include <stdint.h>

#include <map>
#include <vector>

#include "IAppCore.h"
#include "core/Lock.h"
#include "core/WName.h"

namespace IAPP_interface {

class CInterfaceMap {
public:
    explicit CInterfaceMap(IAppCore* owner);
    ~CInterfaceMap();
    CInterfaceMap(const CInterfaceMap&) = delete;
    CInterfaceMap& operator=(const CInterfaceMap&) = delete;

    // The new entry's handle; null when the name is taken. Throws
    // std::bad_alloc when memory runs out, the registry unchanged.
    void* Insert(WNameRef name, void* pInterface);
    void* Insert(const WString& name, void* pInterface) {
        return Insert(WNameRef{name.data(), name.size()}, pInterface);
    }
    // 1 and the entry's name in *name when removed; 0 when no entry has the
    // handle, *name untouched. Allocates nothing, so it cannot fail.
    int Remove(void* handle, WString& name);
    // Allocates nothing.
    void* Find(WNameRef name);
    void* Find(const WString& name) { return Find(WNameRef{name.data(), name.size()}); }
    // Removes every entry whose interface pointer lies in [begin, end) and
    // appends the names to *names.
    void RemoveWithin(uintptr_t begin, uintptr_t end, std::vector<WString>& names);
    void Clear();

private:
    // The handle of an entry is the address of its cell.
    struct Cell {
        void* pInterface;
    };

    IAppCore* m_pOwner;
    std::map<WString, Cell*, WNameLess> m_Map;
    CLock m_Lock{LockRank::kRegistry, "registry"};
};

}  // namespace IAPP_interface

#endif  // CORE_INTERFACEMAP_H
