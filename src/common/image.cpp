/*
 * Copies a clamped sub-rectangle of a captured image row by row and carries over its screen
 * position.
 */
#include "common/image.h"

#include <algorithm>
#include <cstring>

namespace zt {

CapturedImage crop_image(const CapturedImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    CapturedImage out;
    // An empty or short buffer yields a 0 × 0 image at the source position.
    if (image.width == 0 || image.height == 0 || image.rgba.size() < uint64_t{image.width} * image.height * 4) {
        out.x = image.x;
        out.y = image.y;
        return out;  // nothing to copy from
    }
    x = std::min(x, image.width - 1);
    y = std::min(y, image.height - 1);
    // For a 100 × 50 image, x 200 becomes 99 and a width of 10 shrinks to 1; a width of 0 also
    // becomes 1.
    const uint32_t out_w = std::max(std::min(width, image.width - x), 1u);
    const uint32_t out_h = std::max(std::min(height, image.height - y), 1u);

    out.rgba.resize(size_t{out_w} * out_h * 4);
    const size_t src_stride = size_t{image.width} * 4;
    const size_t row_bytes = size_t{out_w} * 4;
    const uint8_t* src = image.rgba.data() + (size_t{y} * image.width + x) * 4;
    for (uint32_t row = 0; row < out_h; ++row)
        std::memcpy(out.rgba.data() + row * row_bytes, src + row * src_stride, row_bytes);

    // Added in 64 bits before narrowing.
    out.x = static_cast<int32_t>(int64_t{image.x} + x);
    out.y = static_cast<int32_t>(int64_t{image.y} + y);
    out.width = out_w;
    out.height = out_h;
    return out;
}

}  // namespace zt
