/// The plug-in catalogue: which plug-in library provides which interface name.
/// @file
#ifndef IAPP_IPLUGINLIST_H
#define IAPP_IPLUGINLIST_H

#include <stddef.h>

#include "IAppTypes.h"

namespace IAPP_interface {

/// The sizes of PluginInfo's text fields, in WChar.
enum {
    IAPP_PLUGIN_NAME_CHARS = 65,    ///< 64 code units of text and the NUL
    IAPP_PLUGIN_PATH_CHARS = 1025,  ///< 1024 code units of text and the NUL
};

/// A catalogue record, a fixed 2214-byte record. Text is UTF-16, each field
/// NUL-terminated within itself; bytes after the NUL are kept and handed back
/// unchanged.
struct PluginInfo {
    uint8_t reserved[34];                  ///< free for host and plug-ins
    WChar name[IAPP_PLUGIN_NAME_CHARS];    ///< the interface name; catalogue key
    WChar path[IAPP_PLUGIN_PATH_CHARS];    ///< the library that provides it
};

static_assert(sizeof(PluginInfo) == 2214, "PluginInfo is 2214 bytes");
static_assert(offsetof(PluginInfo, reserved) == 0, "reserved at 0");
static_assert(offsetof(PluginInfo, name) == 34, "name at 34");
static_assert(offsetof(PluginInfo, path) == 164, "path at 164");
static_assert(alignof(PluginInfo) <= 2, "no field needs 4-byte alignment");

/// The catalogue, published by the core as "core_pluginlst"
/// (IAPP_NAME_PLUGINLST). Never destroyed through this pointer.
///
/// Any thread may call it. IAppCore::QueryInterface reads it for a name that
/// nobody has registered; names compare exactly, code unit by code unit.
struct IPluginList {
    /// Enters a copy of the record under its name.
    /// @return 0 entered; 1 the name is already present (nothing changed); -1
    ///         the name is empty, or name or path hold no NUL within their field
    virtual int32_t AddPlugin(const PluginInfo& info) = 0;
    /// Removes the record of a name.
    /// @return 0 removed or absent; -1 null name
    virtual int32_t RemovePlugin(const WChar* name) = 0;
    /// Copies out the record of a name, all its bytes as they were added.
    /// @param name  the name to look up
    /// @param info  receives the record; untouched unless the result is 0
    /// @return 0 found and copied to info; -1 null name or not found
    virtual int32_t FindPlugin(const WChar* name, PluginInfo& info) = 0;
};

}  // namespace IAPP_interface

#endif  // IAPP_IPLUGINLIST_H
