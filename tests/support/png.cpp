/*
 * Decodes PNG bytes with libpng's simplified API into 8-bit RGBA, and also records what the file
 * itself stored: its size, whether it had alpha and whether it was 16-bit linear. read_png loads a
 * file whole and feeds it to the same decoder.
 */
#include "support/png.h"

#include <png.h>

#include <fstream>
#include <iterator>

namespace zt::test {

std::optional<DecodedPng> decode_png(std::span<const uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    DecodedPng out;
    out.width = image.width;
    out.height = image.height;
    // Taken from the file's own format, before the format field is overwritten to request
    // conversion.
    out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    out.bit_depth = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0 ? 16 : 8;
    image.format = PNG_FORMAT_RGBA;
    // For 8-bit RGBA the buffer holds width × height × 4 bytes, so a 2 × 3 image takes 24.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows; on failure the image is freed here.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::optional<DecodedPng> decode_png(std::string_view bytes) {
    return decode_png(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<DecodedPng> read_png(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives nothing; an empty one fails later in the decoder.
    if (!in) return std::nullopt;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return decode_png(std::span<const uint8_t>(bytes));
}

}  // namespace zt::test
