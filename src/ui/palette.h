#pragma once

#include <cstdint>

#include "common/rgba.h"

namespace zt::ui {

using zt::Rgba;

inline constexpr Rgba kAccentCyan{0, 208, 255}, kAccentGreen{126, 255, 111}, kErrorRed{255, 92, 92},
    kRecordingRed{255, 68, 68}, kGlowPurple{139, 92, 246}, kText{245, 245, 245}, kMutedText{170, 170, 176},
    kPanelDark{14, 14, 16}, kPanel{18, 18, 20}, kRaised{26, 26, 29}, kControl{28, 28, 31}, kDeepest{10, 10, 12},
    kOutline{38, 38, 44}, kPressed{0, 130, 170};

inline constexpr Rgba kWhite{255, 255, 255};

constexpr Rgba with_alpha(Rgba c, std::uint8_t a) {
    c.a = a;
    return c;
}

// The colour between a (t = 0) and b (t = 1), t clamped to 0..1. Red, green and
// blue are mixed linearly, alpha between 255 and b's alpha; each channel is
// rounded down.
Rgba mix_color(Rgba a, Rgba b, float t);

}  // namespace zt::ui
