/// Basic types shared by every public header of the application core.
/// @file
///
/// Interface names and plug-in paths are UTF-16 on every platform. On Windows
/// they are `const wchar_t*`; on Linux, where wchar_t is 32 bits, the name
/// character is char16_t. Write literals with IAPP_TEXT("...").
#ifndef IAPP_TYPES_H
#define IAPP_TYPES_H

#include <stdint.h>

/// @def IAPP_TEXT(s)
/// A UTF-16 literal of WChar: `L"..."` on Windows, `u"..."` on Linux.

/// @def IAPP_EXPORT
/// Exports a function from its module under its plain C name: `extern "C"`,
/// with `__declspec(dllexport)` on Windows and default visibility on Linux.
/// A plug-in marks its `Dll_Startup` and `Dll_Shutdown` with it.

/// @def IAPP_IMPORT
/// Declares a function that another module exports under its plain C name.
#if defined(_WIN32)
#define IAPP_TEXT(s) L##s
#define IAPP_EXPORT extern "C" __declspec(dllexport)
#define IAPP_IMPORT extern "C" __declspec(dllimport)
#else
#define IAPP_TEXT(s) u##s
#define IAPP_EXPORT extern "C" __attribute__((visibility("default")))
#define IAPP_IMPORT extern "C"
#endif

/// @def IAPP_CDECL
/// The C calling convention, spelt out on the exports and callbacks of the
/// contract: 32-bit Windows has several, and a build may change its default
/// (/Gz, -mrtd). Elsewhere there is only one, and the macro is empty.
#if defined(_WIN32) && !defined(_WIN64)
#define IAPP_CDECL __cdecl
#else
#define IAPP_CDECL
#endif

/// The application core's interfaces, their types and constants.
namespace IAPP_interface {

/// A UTF-16 code unit, the character of interface names and plug-in paths:
/// `wchar_t` on Windows, `char16_t` on Linux.
#if defined(_WIN32)
typedef wchar_t WChar;
#else
typedef char16_t WChar;
#endif

static_assert(sizeof(WChar) == 2, "names are UTF-16 code units");

// Event parameters and handles are pointer-sized: 32 bits on 32-bit Windows.
static_assert(sizeof(uintptr_t) == sizeof(void*), "uintptr_t is pointer-sized");

#if defined(_WIN32) && !defined(_WIN64) && (defined(__GNUC__) || defined(_MSC_VER))
// On 32-bit Windows the interfaces' member functions are called with this in
// ECX and their arguments popped by the callee (__thiscall), as every
// compiler for the platform does by default; a compiler that did otherwise
// would build tables that no other module can call.
namespace abi {
template <class A, class B>
struct Same {
    enum { value = 0 };
};
template <class A>
struct Same<A, A> {
    enum { value = 1 };
};
struct MemberProbe {
    void Member(int);
};
static_assert(Same<decltype(&MemberProbe::Member), void (__thiscall MemberProbe::*)(int)>::value,
              "member functions must be __thiscall");
static_assert(sizeof(uintptr_t) == 4, "event parameters are 32 bits on 32-bit Windows");
}  // namespace abi
#endif

}  // namespace IAPP_interface

#endif  // IAPP_TYPES_H
