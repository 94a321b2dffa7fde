// Owned copies of UTF-16 names and their exact ordering.
#ifndef CORE_WNAME_H
#define CORE_WNAME_H

#include <stddef.h>

#include <string>

#include "IAppTypes.h"

namespace IAPP_interface {

typedef std::basic_string<WChar> WString;

// A caller's name, borrowed for one look-up: finding a name needs no copy of
// it, so a look-up neither allocates nor can fail for lack of memory.
struct WNameRef {
    const WChar* text;
    size_t size;
};

// Length up to the first NUL, reading at most max code units.
inline size_t BoundedLength(const WChar* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n] != 0) ++n;
    return n;
}

inline WNameRef RefOf(const WChar* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return WNameRef{text, n};
}

// Code unit by code unit as unsigned 16-bit numbers; a prefix sorts first.
// Transparent, so that maps keyed by WString are searched with a WNameRef.
struct WNameLess {
    typedef void is_transparent;

    static bool Less(const WChar* a, size_t na, const WChar* b, size_t nb) {
        const size_t n = na < nb ? na : nb;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t x = static_cast<uint16_t>(a[i]);
            const uint16_t y = static_cast<uint16_t>(b[i]);
            if (x != y) return x < y;
        }
        return na < nb;
    }
    bool operator()(const WString& a, const WString& b) const {
        return Less(a.data(), a.size(), b.data(), b.size());
    }
    bool operator()(const WString& a, const WNameRef& b) const {
        return Less(a.data(), a.size(), b.text, b.size);
    }
    bool operator()(const WNameRef& a, const WString& b) const {
        return Less(a.text, a.size, b.data(), b.size());
    }
};

}  // namespace IAPP_interface

#endif  // CORE_WNAME_H
