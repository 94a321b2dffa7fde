#include "plugins/PluginLst.h"

#include <string.h>

namespace IAPP_interface {

CPluginLst::CPluginLst(IAppCore* owner) : m_pCatalogue(new Catalogue), m_pOwner(owner) {
    (void)m_pOwner;
}

CPluginLst::~CPluginLst() = default;

int32_t CPluginLst::AddPlugin(const PluginInfo& info) {
    if (info.name[0] == 0) return -1;
    // A field without its NUL is no valid record; refusing it keeps every
    // later reader, the plug-in manager included, inside the field.
    const size_t nameLen = BoundedLength(info.name, IAPP_PLUGIN_NAME_CHARS);
    if (nameLen == IAPP_PLUGIN_NAME_CHARS) return -1;
    if (BoundedLength(info.path, IAPP_PLUGIN_PATH_CHARS) == IAPP_PLUGIN_PATH_CHARS) return -1;

    // Out of memory, an allocation below throws to the caller and the
    // catalogue stays as it was: the entry is built before the map holds it.
    WString key(info.name, nameLen);
    std::unique_ptr<PluginInfo> copy(new PluginInfo);
    memcpy(copy.get(), &info, sizeof(PluginInfo));

    CAutoLock lock(m_Lock);
    auto it = m_pCatalogue->lower_bound(key);
    if (it != m_pCatalogue->end() && !WNameLess()(key, it->first)) return 1;
    m_pCatalogue->emplace_hint(it, std::move(key), std::move(copy));
    return 0;
}

int32_t CPluginLst::RemovePlugin(const WChar* name) {
    if (!name) return -1;
    const WNameRef key = RefOf(name);  // borrowed: removal allocates nothing
    std::unique_ptr<PluginInfo> removed;  // freed after the lock is released
    CAutoLock lock(m_Lock);
    auto it = m_pCatalogue->find(key);
    if (it != m_pCatalogue->end()) {
        removed = std::move(it->second);
        m_pCatalogue->erase(it);
    }
    return 0;
}

int32_t CPluginLst::FindPlugin(const WChar* name, PluginInfo& info) {
    if (!name) return -1;
    // No key is longer than 64 units: a longer name is absent, and need not
    // be copied whole to find that out.
    const size_t len = BoundedLength(name, IAPP_PLUGIN_NAME_CHARS);
    if (len == IAPP_PLUGIN_NAME_CHARS) return -1;
    const WNameRef key{name, len};
    CAutoLock lock(m_Lock);
    auto it = m_pCatalogue->find(key);
    if (it == m_pCatalogue->end()) return -1;
    memcpy(&info, it->second.get(), sizeof(PluginInfo));
    return 0;
}

}  // namespace IAPP_interface
