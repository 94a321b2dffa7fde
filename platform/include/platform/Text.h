// UTF-8 and UTF-16 conversion; platform-neutral.
#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

#include <string>

#include "IAppTypes.h"

namespace platform {

typedef std::basic_string<IAPP_interface::WChar> WString;

// Ill-formed input becomes U+FFFD: for text that is shown, never for a path,
// where it would name another file.
WString FromUtf8(const std::string& text);
std::string ToUtf8(const WString& text);

// The bytes of a path on a system that names files in UTF-8 (Linux). False,
// with *out untouched, for a path with a surrogate that is not part of a
// pair: no UTF-8 name spells it.
bool PathToUtf8(const WString& path, std::string* out);
// A path the system gave as bytes, in UTF-16. False, with *out untouched,
// for bytes that are not UTF-8, which no UTF-16 path would give back.
bool PathFromUtf8(const std::string& path, WString* out);
// Why PathToUtf8 refuses a path, for a message.
extern const char* const kUnspellablePath;

}  // namespace platform

#endif  // PLATFORM_TEXT_H
