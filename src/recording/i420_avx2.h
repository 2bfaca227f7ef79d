#pragma once
// The I420 row conversion written out for AVX2, bit for bit the integer formulas of
// i420.cpp. Only x86-64 builds have it; call it only where the processor has AVX2.
#include <cstddef>
#include <cstdint>

namespace zt::detail {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZT_HAVE_AVX2_ROWS 1
bool processor_has_avx2();
// Rows top..bottom (top even) of 4-byte pixels whose red byte is at `red_at` (0 or 2)
// and green at 1; chroma from the even rows' even pixels.
void convert_rows_avx2(int red_at, const std::uint8_t* pixels, std::size_t stride, std::size_t w, std::size_t top,
                       std::size_t bottom, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v);
#endif

}  // namespace zt::detail
