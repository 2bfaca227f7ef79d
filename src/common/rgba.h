#pragma once
// The one colour type: annotation colours, the interface palette, icon pixels.
#include <cstdint>

namespace zt {

// sRGB bytes, not premultiplied.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace zt
