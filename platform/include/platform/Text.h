// UTF-16 text in the platform layer: the host library's text type and its
// lossy conversions, and the strict conversions for paths.
#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

#include <string>

#include "host/Text.h"

namespace platform {

// Defined once, in the host library's header, which hosts see too.
using appcore::host::FromUtf8;
using appcore::host::ToUtf8;
using appcore::host::WString;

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
