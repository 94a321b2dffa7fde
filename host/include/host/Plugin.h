/// The host library's plug-in helpers: file names, catalogue records, event names.
/// @file
/// What a host needs of plug-ins besides the core: their file names, their
/// catalogue records, and the names that events 1 and 2 carry.
#ifndef APPCORE_HOST_PLUGIN_H
#define APPCORE_HOST_PLUGIN_H

#include <stdint.h>

#include <string>

#include "IPluginList.h"
#include "host/Text.h"

namespace appcore {
namespace host {

/// The file of a plug-in built under the base name, as appcore_add_plugin
/// names it: "<base>.dll" on Windows, "<base>.so" elsewhere.
WString PluginFileName(const WString& baseName);

/// A catalogue record for the name and the path, the rest zero. False when
/// either does not fit with its NUL; then *error (when given) says which, and
/// *info is left as it was.
bool MakePluginInfo(const WString& name, const WString& path, IAPP_interface::PluginInfo* info,
                    std::string* error = nullptr);
/// The same from UTF-8.
bool MakePluginInfo(const std::string& name, const std::string& path, IAPP_interface::PluginInfo* info,
                    std::string* error = nullptr);

/// The interface name that an event 1 or 2 carries in its second parameter,
/// as UTF-8; empty for any other event and for a null name. The name is valid
/// only while the delivery lasts, so read it inside the listener.
std::string EventName(uint32_t id, uintptr_t param2);

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_PLUGIN_H
