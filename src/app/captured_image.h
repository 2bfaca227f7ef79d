#pragma once
// A grabbed screen picture and a screen rectangle, as the frame loop passes them
// on. The screen grabber brings the full versions of these types.
#include <cstdint>
#include <vector>

namespace zt {

// Physical pixels, origin at the primary monitor's top-left corner.
struct CaptureRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const CaptureRect&) const = default;
};

// Tightly packed RGBA, top row first, alpha 255, with its place on the screen.
struct CapturedImage {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const CapturedImage&) const = default;
};

}  // namespace zt
