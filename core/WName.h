// Owned copies of UTF-16 names and their exact ordering.
#ifndef CORE_WNAME_H
#define CORE_WNAME_H

#include <stddef.h>

#include <string>

#include "IAppTypes.h"

namespace IAPP_interface {

typedef std::basic_string<WChar> WString;

// Code unit by code unit as unsigned 16-bit numbers; a prefix sorts first.
struct WNameLess {
    bool operator()(const WString& a, const WString& b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            const uint16_t x = static_cast<uint16_t>(a[i]);
            const uint16_t y = static_cast<uint16_t>(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

// Length up to the first NUL, reading at most max code units.
inline size_t BoundedLength(const WChar* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n] != 0) ++n;
    return n;
}

}  // namespace IAPP_interface

#endif  // CORE_WNAME_H
