#pragma once
// Decoding a PNG for comparisons, with libpng's own reader, independent of the
// program's encoder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt::test {

struct DecodedPng {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // converted to 8-bit RGBA whatever the file holds
    bool has_alpha = false;     // what the file itself stores
    int bit_depth = 8;          // 8, or 16 for a linear (16-bit) file
};

// Nothing when the bytes are no PNG libpng can read.
std::optional<DecodedPng> decode_png(std::span<const uint8_t> bytes);
std::optional<DecodedPng> decode_png(std::string_view bytes);
std::optional<DecodedPng> read_png(const std::filesystem::path& path);

}  // namespace zt::test
