/// The host library's text: UTF-16, its conversions from and to UTF-8, quoting.
/// @file
/// Text as the core takes it: UTF-16, the conversions from and to UTF-8, and
/// a name quoted for a message. The one home of these, for the module and
/// the hosts alike.
#ifndef APPCORE_HOST_TEXT_H
#define APPCORE_HOST_TEXT_H

#include <string>

#include "IAppTypes.h"

namespace appcore {
namespace host {

/// Paths and names as the core takes them.
typedef std::basic_string<IAPP_interface::WChar> WString;

/// UTF-8 as UTF-16; ill-formed input becomes U+FFFD: for text that is
/// shown, never for a path, where it would name another file.
WString FromUtf8(const std::string& text);
/// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const WString& text);

/// The text in double quotes, as messages name a file or an interface.
std::string Quoted(const std::string& text);

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_TEXT_H
