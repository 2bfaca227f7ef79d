#pragma once
// Pictures as RGBA bytes: grabbed screens, the editor's export, icons, video frames.
#include <cstdint>
#include <vector>

namespace zt {

// Tightly packed RGBA (stride width × 4), top row first, sRGB, not premultiplied.
// Moved between threads, never shared.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    friend bool operator==(const Image&, const Image&) = default;
};

// Physical pixels; (0, 0) is the primary monitor's top-left corner.
struct CaptureRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;  // 0 is refused by the grabber
    uint32_t height = 0;

    friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// A picture taken from the screen, alpha always 255, with the screen position of its
// top-left pixel (kept through crops).
struct CapturedImage : Image {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const CapturedImage&, const CapturedImage&) = default;
};

// Copies a sub-rectangle; x and y are relative to the image's top-left pixel. The size is
// cut at the image's edges and never below 1 × 1. An origin past the last column or row is
// moved onto it, so a bad request reads no memory outside the image.
CapturedImage crop_image(const CapturedImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

}  // namespace zt
