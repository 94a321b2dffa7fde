/*
 * Passes both conversions on to the platform layer, so hosts need only this header.
 */
#include "host/Text.h"

#include "platform/Text.h"

namespace appcore {
namespace host {

WString FromUtf8(const std::string& text) { return platform::FromUtf8(text); }
std::string ToUtf8(const WString& text) { return platform::ToUtf8(text); }

}  // namespace host
}  // namespace appcore
