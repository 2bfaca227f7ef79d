#include "common/png_encoder.h"

#include <csetjmp>
#include <fmt/format.h>
#include <png.h>

#include <new>
#include <string>

namespace zt {
namespace {

struct WriteTarget {
    std::vector<uint8_t>* out;
    char error[200];
};

void on_error(png_structp png, png_const_charp message) {
    auto* target = static_cast<WriteTarget*>(png_get_error_ptr(png));
    std::snprintf(target->error, sizeof target->error, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        target->out->insert(target->out->end(), data, data + length);
    } catch (const std::exception&) {  // bad_alloc, or length_error past the vector's limit
        stored = false;
    }
    // png_error long-jumps: only after the handler has ended, or the exception is never freed.
    if (!stored) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// Only plain data lives in this frame: libpng leaves it with longjmp on any error.
bool write_png(WriteTarget* target, uint32_t width, uint32_t height, const uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, target, on_error, on_warning);
    if (png == nullptr) {
        std::snprintf(target->error, sizeof target->error, "cannot create the PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(target->error, sizeof target->error, "cannot create the PNG header");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, target, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = size_t{width} * 4;
    for (uint32_t row = 0; row < height; ++row) png_write_row(png, rgba + row * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    const uint64_t needed = uint64_t{width} * height * 4;
    if (rgba.size() < needed)
        return std::unexpected(
            Error(fmt::format("{} bytes given for a {}x{} RGBA image, {} needed", rgba.size(), width, height, needed))
                .context("construct RgbaImage"));
    std::vector<uint8_t> out;
    try {
        out.reserve(static_cast<size_t>(needed / 4) + 1024);  // screenshots compress to roughly a quarter or less
    } catch (const std::exception&) {
        // Only a guess at the size: the writer grows the buffer as it goes and reports
        // if even that fails. Nothing may escape onto the frame loop.
    }
    WriteTarget target{&out, {}};
    if (!write_png(&target, width, height, rgba.data()))
        return std::unexpected(Error(target.error).context("encode PNG"));
    return out;
}

}  // namespace zt
