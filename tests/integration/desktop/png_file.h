#pragma once
// Decoding a PNG for comparisons, with libpng, independent of the program's encoder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt::test {

struct DecodedPng {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

std::optional<DecodedPng> decode_png(const std::string& bytes);

}  // namespace zt::test
