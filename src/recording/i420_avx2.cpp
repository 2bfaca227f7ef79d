#include "recording/i420_avx2.h"

#ifdef ZT_HAVE_AVX2_ROWS
#include <immintrin.h>

#include "recording/i420_formulas.h"

namespace zt::detail {
namespace {

#define ZT_AVX2 __attribute__((target("avx2")))

// Each 32-bit lane is one pixel. Masking bytes 0 and 2 gives a pair of 16-bit words
// (byte 0, byte 2); shifting by 8 first gives (green, byte 3). One pmaddwd per pair
// then sums two products exactly in 32 bits, so the results equal the scalar formulas.
struct Coefficients {
    __m256i luma_02, luma_1x, u_02, u_1x, v_02, v_1x;
};

ZT_AVX2 inline __m256i pair(int at0, int at2) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(at2) << 16) | (at0 & 0xFFFF)));
}

ZT_AVX2 Coefficients coefficients(int red_at) {
    // Red, green, blue weights of Y, U, V; byte 0 is red for RGBA, blue for BGRA.
    if (red_at == 0) return {pair(66, 25), pair(129, 0), pair(-38, 112), pair(-74, 0), pair(112, -18), pair(-94, 0)};
    return {pair(25, 66), pair(129, 0), pair(112, -38), pair(-74, 0), pair(-18, 112), pair(-94, 0)};
}

ZT_AVX2 inline __m256i weigh(__m256i px, __m256i w02, __m256i w1x) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    const __m256i b02 = _mm256_and_si256(px, low);
    const __m256i b1x = _mm256_and_si256(_mm256_srli_epi32(px, 8), low);
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(b02, w02), _mm256_madd_epi16(b1x, w1x)),
                            _mm256_set1_epi32(128));
}

// 32 pixels to 32 luma bytes.
ZT_AVX2 inline void luma32(const std::uint8_t* px, std::uint8_t* y, const Coefficients& c) {
    __m256i l[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 32 * k));
        l[k] = _mm256_add_epi32(_mm256_srli_epi32(weigh(p, c.luma_02, c.luma_1x), 8), _mm256_set1_epi32(16));
    }
    const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(l[0], l[1]), _mm256_packus_epi32(l[2], l[3]));
    // The packs interleave the two 128-bit halves; put the 4-byte groups back in order.
    const __m256i ordered = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), ordered);
}

// The even pixels of 16 in order (0, 2, ..., 14).
ZT_AVX2 inline __m256i even_pixels(const std::uint8_t* px) {
    const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px)));
    const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 32)));
    // Per half: a0 a2 b0 b2 | a4 a6 b4 b6, that is pixels 0 2 8 10 | 4 6 12 14.
    const __m256i mixed = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm256_permutevar8x32_epi32(mixed, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

ZT_AVX2 inline __m128i chroma16(__m256i e0, __m256i e1, __m256i w02, __m256i w1x) {
    const __m256i bias = _mm256_set1_epi32(128);
    // Arithmetic shifts: a negative sum rounds down, as in the scalar code.
    const __m256i c0 = _mm256_add_epi32(_mm256_srai_epi32(weigh(e0, w02, w1x), 8), bias);
    const __m256i c1 = _mm256_add_epi32(_mm256_srai_epi32(weigh(e1, w02, w1x), 8), bias);
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(c0, c1), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
}

// 32 pixels of an even row to 16 U and 16 V bytes.
ZT_AVX2 inline void chroma32(const std::uint8_t* px, std::uint8_t* u, std::uint8_t* v, const Coefficients& c) {
    const __m256i e0 = even_pixels(px), e1 = even_pixels(px + 64);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), chroma16(e0, e1, c.u_02, c.u_1x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), chroma16(e0, e1, c.v_02, c.v_1x));
}

}  // namespace

bool processor_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

ZT_AVX2 void convert_rows_avx2(int red_at, const std::uint8_t* pixels, std::size_t stride, std::size_t w,
                               std::size_t top, std::size_t bottom, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v) {
    const Coefficients c = coefficients(red_at);
    const std::size_t cw = w / 2;
    const std::size_t whole = w & ~std::size_t{31};
    for (std::size_t i = top; i < bottom; ++i) {
        const std::uint8_t* row = pixels + i * stride;
        std::uint8_t* yrow = y + i * w;
        for (std::size_t j = 0; j < whole; j += 32) luma32(row + 4 * j, yrow + j, c);
        for (std::size_t j = whole; j < w; ++j) {
            const std::uint8_t* p = row + 4 * j;
            yrow[j] = luma(p[red_at], p[1], p[2 - red_at]);
        }
        if (i % 2 != 0) continue;
        std::uint8_t* urow = u + (i / 2) * cw;
        std::uint8_t* vrow = v + (i / 2) * cw;
        for (std::size_t j = 0; j < whole; j += 32) chroma32(row + 4 * j, urow + j / 2, vrow + j / 2, c);
        for (std::size_t k = whole / 2; k < cw; ++k) {
            const std::uint8_t* p = row + 8 * k;
            urow[k] = chroma_u(p[red_at], p[1], p[2 - red_at]);
            vrow[k] = chroma_v(p[red_at], p[1], p[2 - red_at]);
        }
    }
}

}  // namespace zt::detail
#endif
