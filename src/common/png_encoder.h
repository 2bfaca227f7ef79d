#pragma once
// PNG file images in memory (RGBA, 8 bits per channel).
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace zt {

// A buffer shorter than width × height × 4 fails ("construct RgbaImage"); a longer one's
// tail is ignored. Encoder failures read "encode PNG".
Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

}  // namespace zt
