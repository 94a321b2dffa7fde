/// @file
/// Text as the core takes it: UTF-16, and the conversions from and to UTF-8.
#ifndef APPCORE_HOST_TEXT_H
#define APPCORE_HOST_TEXT_H

#include <string>

#include "IAppTypes.h"

namespace appcore {
namespace host {

/// Paths and names as the core takes them.
typedef std::basic_string<IAPP_interface::WChar> WString;

/// UTF-8 as UTF-16; ill-formed input becomes U+FFFD.
WString FromUtf8(const std::string& text);
/// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const WString& text);

}  // namespace host
}  // namespace appcore

#endif  // APPCORE_HOST_TEXT_H
