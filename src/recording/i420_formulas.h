#pragma once
// The fixed integer BT.601 studio-range formulas, one pixel at a time: the portable
// loops are built from them, and the vector rows' tails use them.
#include <cstdint>

namespace zt::detail {

// >> on a negative int is an arithmetic shift in C++20 and later: floor division by 256.
inline std::uint8_t luma(int r, int g, int b) {
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
inline std::uint8_t chroma_u(int r, int g, int b) {
    return static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline std::uint8_t chroma_v(int r, int g, int b) {
    return static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

}  // namespace zt::detail
