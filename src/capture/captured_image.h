#pragma once
// A grabbed picture and the rectangle it came from.
#include <cstdint>
#include <vector>

namespace zt {

// Physical pixels; (0, 0) is the primary monitor's top-left corner.
struct CaptureRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;  // 0 is refused by the grabber
    uint32_t height = 0;

    friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// Tightly packed RGBA (stride width × 4), top row first, alpha always 255.
// Moved between threads, never shared.
struct CapturedImage {
    int32_t x = 0;  // screen position of the top-left pixel
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    friend bool operator==(const CapturedImage&, const CapturedImage&) = default;
};

// Copies a sub-rectangle; x and y are relative to the image's top-left pixel. The size is
// cut at the image's edges and never below 1 × 1. An origin past the last column or row is
// moved onto it, so a bad request reads no memory outside the image.
CapturedImage crop_image(const CapturedImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

}  // namespace zt
