/*
 * Builds EBML bytes: element sizes with their length marker, minimal big-endian unsigned integers,
 * and whole elements appended as ID, size, payload. append_element gets its size from size_bytes
 * (encode_size), and append_min_uint gets its payload from encode_uint.
 */
#include "recording/ebml.h"

namespace zt::ebml {

std::size_t encode_size(std::uint64_t n, std::uint8_t* out) {
    std::size_t width;
    // Strict comparisons keep each width's all-ones value, which means unknown size, out: n = 0x7F
    // takes two bytes.
    if (n < 0x7F)
        width = 1;
    else if (n < 0x3FFF)
        width = 2;
    else if (n < 0x1FFFFF)
        width = 3;
    else if (n < 0x0FFFFFFF)
        width = 4;
    else
        width = 8;
    // Sets the length marker just above the 7·width value bits: n = 5 gives 0x85, n = 0x7F gives
    // 0x40 0x7F.
    std::uint64_t v = n | (std::uint64_t{1} << (7 * width));
    for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
    return width;
}

std::vector<std::uint8_t> size_bytes(std::uint64_t n) {
    std::uint8_t buf[8];
    std::size_t len = encode_size(n, buf);
    return {buf, buf + len};
}

std::size_t encode_uint(std::uint64_t v, std::uint8_t* out) {
    std::size_t len = 1;
    while (len < 8 && (v >> (8 * len)) != 0) ++len;
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (len - 1 - i)));
    return len;
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append_id(Bytes& out, std::initializer_list<std::uint8_t> id) { out.insert(out.end(), id.begin(), id.end()); }

void append_element(Bytes& out, std::initializer_list<std::uint8_t> id, std::span<const std::uint8_t> payload) {
    append_id(out, id);
    append(out, size_bytes(payload.size()));
    append(out, payload);
}

void append_text(Bytes& out, std::initializer_list<std::uint8_t> id, std::string_view text) {
    // The text's bytes go in as they are, with no terminator.
    append_element(out, id, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void append_min_uint(Bytes& out, std::initializer_list<std::uint8_t> id, std::uint64_t v) {
    std::uint8_t buf[8];
    std::size_t len = encode_uint(v, buf);
    append_element(out, id, {buf, len});
}

}  // namespace zt::ebml
