#pragma once

#include <cstdint>
#include <vector>

namespace zt::ui {

// Larger sizes give an empty image rather than a gigabyte allocation.
inline constexpr int kMaxLogoSize = 4096;

// The logo (rounded square, ring, five equaliser bars) as size x size RGBA
// pixels, row-major, top row first. A size of 0 or less, or above
// kMaxLogoSize, gives an empty vector.
std::vector<std::uint8_t> logo_pixels(int size);

// logo_pixels with a status dot in the upper right: red while a recording
// runs, green while only a transcription runs.
std::vector<std::uint8_t> logo_with_status(int size, bool recording);

}  // namespace zt::ui
