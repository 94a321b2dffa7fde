// Basic types shared by every public header of the application core.
//
// Interface names and plug-in paths are UTF-16 on every platform. On Windows
// they are `const wchar_t*`; on Linux, where wchar_t is 32 bits, the name
// character is char16_t. Write literals with IAPP_TEXT("...").
#ifndef IAPP_TYPES_H
#define IAPP_TYPES_H

#include <stdint.h>

#if defined(_WIN32)
#define IAPP_TEXT(s) L##s
#define IAPP_EXPORT extern "C" __declspec(dllexport)
#define IAPP_IMPORT extern "C" __declspec(dllimport)
#else
#define IAPP_TEXT(s) u##s
#define IAPP_EXPORT extern "C" __attribute__((visibility("default")))
#define IAPP_IMPORT extern "C"
#endif

namespace IAPP_interface {

#if defined(_WIN32)
typedef wchar_t WChar;
#else
typedef char16_t WChar;
#endif

static_assert(sizeof(WChar) == 2, "names are UTF-16 code units");

}  // namespace IAPP_interface

#endif  // IAPP_TYPES_H
