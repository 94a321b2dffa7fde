// UTF-8 and UTF-16 conversion; platform-neutral.
#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

#include <string>

#include "IAppTypes.h"

namespace platform {

typedef std::basic_string<IAPP_interface::WChar> WString;

// Ill-formed input becomes U+FFFD.
WString FromUtf8(const std::string& text);
std::string ToUtf8(const WString& text);

}  // namespace platform

#endif  // PLATFORM_TEXT_H
