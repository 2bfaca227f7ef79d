#include "common/path_text.h"

#include <type_traits>

#include "common/utf8.h"

namespace zt {
namespace {

constexpr bool kWidePaths = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

std::u8string as_u8(std::string_view s) { return std::u8string(s.begin(), s.end()); }

[[maybe_unused]] std::string utf8_of(const std::string& native) { return native; }

// By hand rather than with u8string(), which throws on an unpaired surrogate: that
// one is written as its three bytes, which no strict reader accepts.
[[maybe_unused]] std::string utf8_of(const std::wstring& native) {
    std::string out;
    out.reserve(native.size());
    for (size_t i = 0; i < native.size(); ++i) {
        char32_t c = static_cast<char16_t>(native[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < native.size()) {
            const char32_t low = static_cast<char16_t>(native[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) {
    if constexpr (kWidePaths) {
        // The library's conversion throws on bytes that are not UTF-8.
        if (!is_valid_utf8(utf8)) return std::filesystem::path(as_u8(to_valid_utf8(utf8)));
    }
    return std::filesystem::path(as_u8(utf8));
}

std::string utf8_from_path(const std::filesystem::path& path) { return utf8_of(path.native()); }

}  // namespace zt
