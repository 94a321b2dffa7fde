// UTF-8 and UTF-16 conversion, compiled into the module and the host library
// alike: lossy for text (host/Text.h), strict for paths.
#include "platform/Text.h"

namespace appcore {
namespace host {

// Never fails: a byte that starts no valid sequence becomes one U+FFFD and decoding resumes at the
// byte after it, so a cut-off E2 82 at the end gives two U+FFFD.
WString FromUtf8(const std::string& text) {
    WString out;
    out.reserve(text.size());
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        uint32_t c = s[i];
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot lead, a
        // continuation byte (80 to BF) or F8 and above.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        uint32_t cp = 0xFFFD;
        if (len == 1) {
            cp = c;
        } else if (len > 1 && i + len <= n) {
            // Keeps the lead byte's payload bits. For E2 82 AC the mask is 0x0F, leaving 2; the
            // loop then makes 0x82 and 0x20AC.
            cp = c & (0xFF >> (len + 1));
            bool ok = true;
            for (size_t k = 1; k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
            static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            // kMin, indexed by length, rejects overlong forms: C0 80 decodes to 0, below the 0x80
            // that two bytes must reach.
            if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                cp = 0xFFFD;
                // Skips the lead byte alone, so that a good character after it survives: C3 41
                // gives U+FFFD, then "A".
                len = 1;
            }
        } else {
            len = 1;
        }
        i += len;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose top bits 0x3D and low ten bits 0x200 give the pair D83D
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<IAPP_interface::WChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<IAPP_interface::WChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<IAPP_interface::WChar>(cp));
        }
    }
    return out;
}

std::string ToUtf8(const WString& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = static_cast<uint16_t>(text[i]);
        // A high surrogate with no low one after it keeps its value here and is replaced below;
        // the unit after it is then read on its own.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            uint32_t lo = static_cast<uint16_t>(text[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // lone surrogate
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace host
}  // namespace appcore

namespace platform {

const char* const kUnspellablePath =
    "the path holds a UTF-16 surrogate that is not part of a pair, which no file name on this system spells";

// Checks the pairing first, because ToUtf8 would turn a lone surrogate into U+FFFD and so name
// another file. On false *out is untouched.
bool PathToUtf8(const WString& path, std::string* out) {
    for (size_t i = 0; i < path.size(); ++i) {
        const uint16_t c = static_cast<uint16_t>(path[i]);
        if (c < 0xD800 || c > 0xDFFF) continue;
        const bool paired = c <= 0xDBFF && i + 1 < path.size() && static_cast<uint16_t>(path[i + 1]) >= 0xDC00 &&
                            static_cast<uint16_t>(path[i + 1]) <= 0xDFFF;
        if (!paired) return false;
        // Steps over the low half, which would otherwise be taken for a lone surrogate.
        ++i;
    }
    *out = ToUtf8(path);
    return true;
}

bool PathFromUtf8(const std::string& path, WString* out) {
    // Only well-formed UTF-8 comes back unchanged through the lossy pair.
    WString wide = FromUtf8(path);
    // A replaced byte comes back as EF BF BD and so differs from the input, while a U+FFFD really
    // spelled in the path compares equal and passes.
    if (ToUtf8(wide) != path) return false;
    *out = std::move(wide);
    return true;
}

}  // namespace platform
