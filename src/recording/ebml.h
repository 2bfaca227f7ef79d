#pragma once
// EBML pieces the WebM writer needs: element sizes, minimal unsigned integers
// and a small builder for the header elements that are written with a real size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace zt::ebml {

// Open-ended size: the element runs until its parent ends (or the file does).
inline constexpr std::array<std::uint8_t, 8> kUnknownSize{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Widths 1..4 or 8, the smallest that holds `n` without its all-ones value.
// Writes into `out` (at least 8 bytes) and returns the number of bytes used.
std::size_t encode_size(std::uint64_t n, std::uint8_t* out);
std::vector<std::uint8_t> size_bytes(std::uint64_t n);

// Big-endian with leading zero bytes dropped; 0 is one byte.
std::size_t encode_uint(std::uint64_t v, std::uint8_t* out);

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, std::span<const std::uint8_t> bytes);
void append_id(Bytes& out, std::initializer_list<std::uint8_t> id);
// ID, size, payload.
void append_element(Bytes& out, std::initializer_list<std::uint8_t> id, std::span<const std::uint8_t> payload);
void append_text(Bytes& out, std::initializer_list<std::uint8_t> id, std::string_view text);
void append_min_uint(Bytes& out, std::initializer_list<std::uint8_t> id, std::uint64_t v);

}  // namespace zt::ebml
