#pragma once
#include <array>
#include <cstddef>

namespace zt {

inline constexpr size_t kDenoiserFrame = 320;
inline constexpr size_t kDenoiserHop = 160;
inline constexpr size_t kDenoiserBins = kDenoiserFrame / 2 + 1;  // 161

// The Vorbis power-complementary window, w[n]^2 + w[n+160]^2 = 1: analysis and
// synthesis with it at 50% overlap give back the input unchanged.
const std::array<float, kDenoiserFrame>& vorbis_window();

}  // namespace zt
