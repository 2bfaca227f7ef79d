/*
 * Builds repeatable test media: an RGBA frame whose pixels depend on the frame number, and a block
 * of sine samples at a fixed 48 kHz rate. The sine phase comes from the absolute sample index, so
 * consecutive blocks join without a jump.
 */
#include "synthetic_media.h"

#include <cmath>
#include <numbers>

namespace zt::test {

Image moving_picture(std::uint32_t width, std::uint32_t height, std::uint64_t frame_no) {
    Image f{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    const std::uint32_t box = std::max<std::uint32_t>(8, height / 6);
    // The box moves 13 pixels right per frame and wraps within width - box. For example, at
    // 640x360 the box is 60, and frame 50 gives 650 % 580 = 70. The max with 1 avoids a zero
    // divisor when the box is exactly as wide as the frame.
    const std::uint32_t bx = static_cast<std::uint32_t>((frame_no * 13) % std::max<std::uint32_t>(1, width - box));
    const std::uint32_t by = static_cast<std::uint32_t>((frame_no * 7) % std::max<std::uint32_t>(1, height - box));
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = f.rgba.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = row + std::size_t{x} * 4;
            const bool in_box = x >= bx && x < bx + box && y >= by && y < by + box;
            p[0] = in_box ? 250 : static_cast<std::uint8_t>(x * 255 / width);
            p[1] = in_box ? 250 : static_cast<std::uint8_t>(y * 255 / height);
            // Outside the box, blue shifts by 4 per frame, so pixels the box never covers still
            // change from frame to frame.
            p[2] = in_box ? 40 : static_cast<std::uint8_t>((x + y + frame_no * 4) & 0xFF);
            p[3] = 255;
        }
    }
    return f;
}

SampleBlock tone_block(double hz, std::size_t first_sample, std::size_t count, float amplitude) {
    SampleBlock b(count);
    for (std::size_t i = 0; i < count; ++i)
        b[i] =
            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(first_sample + i) / 48000.0));
    return b;
}

}  // namespace zt::test
