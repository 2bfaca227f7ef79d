/*
 * Converts packed 4-byte RGBA or BGRA pictures into I420 planes, either whole or one band of rows.
 * Every entry point hands a pixel pointer, a stride and a row range to to_i420. That function
 * resizes planes of the wrong size, fills black when the picture is too short, and rounds the
 * range out to chroma row pairs before it calls the row converters. Those use the AVX2 rows when
 * the processor has them, else the portable loops, and both give the same bytes.
 */
#include "recording/i420.h"

#include <algorithm>

#include "recording/i420_avx2.h"
#include "recording/i420_formulas.h"

namespace zt {
namespace {
#ifdef ZT_HAVE_AVX2_ROWS
// Asked once; a plain flag rather than an ifunc, which the loader would resolve before
// a sanitizer's runtime is up.
bool avx2() {
    // A function-local static is initialised once, so the processor query runs only on the first
    // call.
    static const bool has = detail::processor_has_avx2();
    return has;
}
#endif
using detail::chroma_u;
using detail::chroma_v;
using detail::luma;

// Byte offsets of red and blue in a pixel: 0 and 2 for RGBA, 2 and 0 for BGRA.
// Restrict pointers tell the compiler the planes never alias the picture, so these vectorize.
template <int R, int B>
[[gnu::always_inline]] inline void luma_row(const std::uint8_t* __restrict row, std::uint8_t* __restrict y,
                                            std::size_t w) {
    // White gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16.
    for (std::size_t j = 0; j < w; ++j) y[j] = luma(row[4 * j + R], row[4 * j + 1], row[4 * j + B]);
}

template <int R, int B>
[[gnu::always_inline]] inline void chroma_row(const std::uint8_t* __restrict row, std::uint8_t* __restrict u,
                                              std::uint8_t* __restrict v, std::size_t cw) {
    for (std::size_t j = 0; j < cw; ++j) {
        // Byte 8 * j starts pixel 2 * j, so j = 3 reads pixel 6, and odd pixels never feed chroma.
        const std::uint8_t* p = row + 8 * j;
        u[j] = chroma_u(p[R], p[1], p[B]);
        v[j] = chroma_v(p[R], p[1], p[B]);
    }
}

// The portable loops (SSE2 where the compiler vectorizes them); AVX2 processors take
// the hand-written rows, which give the same bytes.
template <int R, int B>
[[gnu::always_inline]] inline void convert_rows(const std::uint8_t* __restrict rgba, std::size_t stride, std::size_t w,
                                                std::size_t top, std::size_t bottom, std::uint8_t* __restrict y,
                                                std::uint8_t* __restrict u, std::uint8_t* __restrict v) {
    const std::size_t cw = w / 2;
    for (std::size_t i = top; i < bottom; ++i) {
        const std::uint8_t* row = rgba + i * stride;
        luma_row<R, B>(row, y + i * w, w);
        // Rows 4 and 5 share chroma row 2, which is taken from row 4 alone.
        if (i % 2 == 0) chroma_row<R, B>(row, u + (i / 2) * cw, v + (i / 2) * cw, cw);
    }
}

void convert_rgba_rows(const std::uint8_t* rgba, std::size_t stride, std::size_t w, std::size_t top, std::size_t bottom,
                       std::uint8_t* y, std::uint8_t* u, std::uint8_t* v) {
#ifdef ZT_HAVE_AVX2_ROWS
    // Byte 0 as red picks the RGBA weights; the BGRA path passes 2.
    if (avx2()) return detail::convert_rows_avx2(0, rgba, stride, w, top, bottom, y, u, v);
#endif
    convert_rows<0, 2>(rgba, stride, w, top, bottom, y, u, v);
}

void convert_bgra_rows(const std::uint8_t* bgra, std::size_t stride, std::size_t w, std::size_t top, std::size_t bottom,
                       std::uint8_t* y, std::uint8_t* u, std::uint8_t* v) {
#ifdef ZT_HAVE_AVX2_ROWS
    if (avx2()) return detail::convert_rows_avx2(2, bgra, stride, w, top, bottom, y, u, v);
#endif
    convert_rows<2, 0>(bgra, stride, w, top, bottom, y, u, v);
}

// `pixels` is null when the picture is too short to read.
template <int R, int B>
void to_i420(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height, std::size_t top,
             std::size_t bottom, I420Planes& out) {
    const std::size_t w = width, h = height, cw = w / 2, ch = h / 2;
    if (out.width != width || out.height != height || out.y.size() != w * h || out.u.size() != cw * ch ||
        out.v.size() != cw * ch) {
        // Rows outside top..bottom would keep zeros or another picture's bytes, so a resize
        // converts every row.
        top = 0, bottom = h;
        out.y.resize(w * h);
        out.u.resize(cw * ch);
        out.v.resize(cw * ch);
    }
    out.width = width;
    out.height = height;
    if (pixels == nullptr) {
        // This is black in studio range. Width and height are already set, so a later band call of
        // this size converts only its own rows.
        std::fill(out.y.begin(), out.y.end(), 16);
        std::fill(out.u.begin(), out.u.end(), 128);
        std::fill(out.v.begin(), out.v.end(), 128);
        return;
    }
    top &= ~std::size_t{1};
    // Top 5 and bottom 7 become 4..8, so row 4, the source of chroma row 2, is converted again;
    // bottom never passes the height.
    bottom = std::min(h, (bottom + 1) & ~std::size_t{1});
    if constexpr (R == 0)
        convert_rgba_rows(pixels, stride, w, top, bottom, out.y.data(), out.u.data(), out.v.data());
    else
        convert_bgra_rows(pixels, stride, w, top, bottom, out.y.data(), out.u.data(), out.v.data());
}

// Never read past a short picture.
const std::uint8_t* packed_or_null(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
    // The product is taken in size_t, so it cannot wrap in 32 bits; 1920 x 1080 needs 8,294,400
    // bytes.
    return pixels.size() < std::size_t{width} * height * 4 ? nullptr : pixels.data();
}

}  // namespace

void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, I420Planes& out) {
    to_i420<0, 2>(packed_or_null(rgba, width, height), std::size_t{width} * 4, width, height, 0, height, out);
}

void bgra_to_i420(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, I420Planes& out) {
    to_i420<2, 0>(packed_or_null(bgra, width, height), std::size_t{width} * 4, width, height, 0, height, out);
}

void bgra_to_i420_rows(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, std::uint32_t top,
                       std::uint32_t bottom, I420Planes& out) {
    to_i420<2, 0>(packed_or_null(bgra, width, height), std::size_t{width} * 4, width, height, top, bottom, out);
}

// There is no length check here: every row up to the rounded bottom must be readable at `stride`,
// and a null pointer gives the black fill.
void rgba_to_i420_rows(const std::uint8_t* rgba, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       std::uint32_t top, std::uint32_t bottom, I420Planes& out) {
    to_i420<0, 2>(rgba, stride, width, height, top, bottom, out);
}

void bgra_to_i420_rows(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       std::uint32_t top, std::uint32_t bottom, I420Planes& out) {
    to_i420<2, 0>(bgra, stride, width, height, top, bottom, out);
}

}  // namespace zt
