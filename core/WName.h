// Owned copies of UTF-16 names, their exact ordering and equality, and their hash.
#ifndef CORE_WNAME_H
#define CORE_WNAME_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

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

// A hash of a name's code units, well mixed in every bit. Eight bytes at a
// time in two lanes that multiply side by side, so that a long name costs
// little more than a short one; the last eight bytes read again from the
// end rather than one by one, and the length mixed in, so that names that
// differ only in trailing units or in length differ in hash.
inline uint64_t NameHash(const WChar* text, size_t size) {
    const uint64_t kA = 0x9E3779B97F4A7C15ull, kB = 0xC2B2AE3D27D4EB4Full;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t bytes = size * sizeof(WChar);
    uint64_t a = 0x243F6A8885A308D3ull ^ static_cast<uint64_t>(bytes), b = 0x13198A2E03707344ull;
    auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    if (bytes >= 8) {
        const unsigned char* const end = p + bytes;
        for (; bytes > 16; p += 16, bytes -= 16) {
            uint64_t x, y;
            memcpy(&x, p, 8);
            memcpy(&y, p + 8, 8);
            a = rotl((a ^ x) * kA, 31);
            b = rotl((b ^ y) * kB, 27);
        }
        uint64_t x, y;
        memcpy(&x, bytes > 8 ? p : end - 8, 8);
        memcpy(&y, end - 8, 8);
        a = rotl((a ^ x) * kA, 31);
        b = rotl((b ^ y) * kB, 27);
    } else if (bytes) {
        uint64_t x = 0;
        memcpy(&x, p, bytes);
        a = rotl((a ^ x) * kA, 31);
    }
    uint64_t h = a ^ rotl(b, 32);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

inline bool SameName(const WChar* a, size_t na, const WChar* b, size_t nb) {
    return na == nb && (na == 0 || memcmp(a, b, na * sizeof(WChar)) == 0);
}

}  // namespace IAPP_interface

#endif  // CORE_WNAME_H
