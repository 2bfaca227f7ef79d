/*
 * Decodes PNG bytes into packed 8-bit RGBA with libpng's simplified API, returning nullopt when
 * the header or the pixel data cannot be read.
 */
#include "png_file.h"

#include <png.h>

namespace zt::test {

std::optional<DecodedPng> decode_png(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    // With the format set to RGBA, the size is width × height × 4, for example 64 × 40 → 10240
    // bytes.
    DecodedPng out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace zt::test
