#pragma once
// The level meters' scale: 0..1000 over -54..-6 dBFS of a block's RMS.
#include <cstdint>
#include <span>

namespace zt {

// 0 for silence (RMS at or below 0.00001) and at -54 dBFS and below, 1000 from -6 dBFS up.
std::uint32_t block_level(std::span<const float> block);

// A source that delivered nothing this wake-up loses a quarter of its level.
constexpr std::uint32_t decayed_level(std::uint32_t level) {
    return static_cast<std::uint32_t>(std::uint64_t{level} * 3 / 4);
}

}  // namespace zt
