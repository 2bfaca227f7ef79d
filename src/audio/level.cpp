/*
 * Turns a block's RMS into dBFS and maps -54..-6 linearly onto 0..1000.
 */
#include "audio/level.h"

#include <algorithm>
#include <cmath>

namespace zt {

std::uint32_t block_level(std::span<const float> block) {
    if (block.empty()) return 0;
    double sum = 0;
    for (float x : block) sum += static_cast<double>(x) * x;
    const double rms = std::sqrt(sum / static_cast<double>(block.size()));
    if (rms <= 0.00001) return 0;
    // An RMS of 0.01 is -40 dBFS: 14/48 is about 0.29, giving 291.
    const double scaled = std::clamp((20.0 * std::log10(rms) + 54.0) / 48.0, 0.0, 1.0);
    return static_cast<std::uint32_t>(scaled * 1000.0);
}

}  // namespace zt
