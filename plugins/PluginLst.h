// CPluginLst: the catalogue of which plug-in provides which interface name.
#ifndef PLUGINS_PLUGINLST_H
#define PLUGINS_PLUGINLST_H

#include <map>
#include <memory>

#include "IAppCore.h"
#include "core/Lock.h"
#include "core/WName.h"

namespace IAPP_interface {

class CPluginLst : public IPluginList {
public:
    explicit CPluginLst(IAppCore* owner);
    ~CPluginLst();
    CPluginLst(const CPluginLst&) = delete;
    CPluginLst& operator=(const CPluginLst&) = delete;

    int32_t AddPlugin(const PluginInfo& info) override;
    int32_t RemovePlugin(const WChar* name) override;
    int32_t FindPlugin(const WChar* name, PluginInfo& info) override;

private:
    typedef std::map<WString, std::unique_ptr<PluginInfo>, WNameLess> Catalogue;

    std::unique_ptr<Catalogue> m_pCatalogue;
    IAppCore* m_pOwner;
    // The catalogue is read by QueryInterface on any thread; a short lock
    // keeps a concurrent AddPlugin or RemovePlugin from tearing a look-up.
    CLock m_Lock{LockRank::kPluginLst, "catalogue"};
};

}  // namespace IAPP_interface

#endif  // PLUGINS_PLUGINLST_H
