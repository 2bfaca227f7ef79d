/*
 * Validates, repairs and encodes UTF-8. Validation and repair both step through the text with one
 * decoder that measures the strict sequence at the front.
 */
#include "common/utf8.h"

namespace zt {
namespace {

// Length of the strict UTF-8 sequence at the start of s, 0 when there is none.
size_t sequence_length(std::string_view s) {
    // Callers pass a view that starts at an index below the text's size, so it is never empty.
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return 1;
    size_t extra;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Fewer than extra bytes follow the lead byte, so the sequence is truncated.
    if (extra >= s.size()) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin holds the least code point each length may carry, which rejects overlong forms: C0 80
    // decodes to 0, below 0x80, and fails.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0, n; i < s.size(); i += n) {
        if ((n = sequence_length(s.substr(i))) == 0) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // A failing byte is replaced on its own and decoding resumes at the next byte, so a
        // truncated pair E2 82 becomes two U+FFFD.
        if (const size_t n = sequence_length(s.substr(i)); n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // The three UTF-8 bytes of U+FFFD.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// The range of c chooses 1 to 4 bytes. The lead byte's high bits mark the length, and each
// following byte carries six bits under a 10 prefix.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace zt
