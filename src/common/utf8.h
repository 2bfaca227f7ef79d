#pragma once
#include <string>
#include <string_view>

namespace zt {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// The text with every byte that is not part of a strict UTF-8 sequence replaced
// by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view s);

// Appends one code point (up to U+10FFFF) in UTF-8. Surrogates are written as their
// three bytes, which is_valid_utf8 refuses.
void append_utf8(std::string& out, char32_t c);

}  // namespace zt
