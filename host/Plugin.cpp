// The host library's plug-in helpers: file names, catalogue records, and the names events carry.
#include "host/Plugin.h"

#include <algorithm>

#include "IEvent.h"

namespace appcore {
namespace host {

using namespace IAPP_interface;

WString PluginFileName(const WString& baseName) {
#if defined(_WIN32)
    return baseName + IAPP_TEXT(".dll");
#else
    return baseName + IAPP_TEXT(".so");
#endif
}

namespace {
std::string TooLong(const char* what, const WString& text) {
    return std::string("the ") + what + " \"" + ToUtf8(text) + "\" is too long for a record";
}
}  // namespace

bool MakePluginInfo(const WString& name, const WString& path, PluginInfo* info, std::string* error) {
    std::string ignored;
    std::string& message = error ? *error : ignored;
    // The limit counts the closing NUL: with room for 64 units, a name of 63 passes and one of 64
    // is refused. Both lengths are checked before *info is touched.
    if (name.size() >= IAPP_PLUGIN_NAME_CHARS) {
        message = TooLong("name", name);
        return false;
    }
    if (path.size() >= IAPP_PLUGIN_PATH_CHARS) {
        message = TooLong("path", path);
        return false;
    }
    *info = PluginInfo();
    // The copies write no NUL; the fresh record's zeros after the text end it, and the checks
    // above leave room for at least one.
    std::copy(name.begin(), name.end(), info->name);
    std::copy(path.begin(), path.end(), info->path);
    return true;
}

// Lengths are judged after conversion, in UTF-16 units: an "é" of two UTF-8 bytes counts as one.
bool MakePluginInfo(const std::string& name, const std::string& path, PluginInfo* info, std::string* error) {
    return MakePluginInfo(FromUtf8(name), FromUtf8(path), info, error);
}

std::string EventName(uint32_t id, uintptr_t param2) {
    // The id is tested before the cast, since param2 is read as a string pointer for these two
    // events only.
    if ((id != IAPP_EVENT_REGISTERED && id != IAPP_EVENT_UNREGISTERED) || !param2) return std::string();
    return ToUtf8(reinterpret_cast<const WChar*>(param2));
}

}  // namespace host
}  // namespace appcore
