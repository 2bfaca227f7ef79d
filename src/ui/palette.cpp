#include "ui/palette.h"

#include <algorithm>
#include <cmath>

namespace zt::ui {

namespace {

std::uint8_t lerp_down(float from, float to, float t) {
    const float v = std::floor(from + (to - from) * t);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

Rgba mix_color(Rgba a, Rgba b, float t) {
    // NaN would slip through clamp; treat it as "no mix".
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    return Rgba{lerp_down(a.r, b.r, t), lerp_down(a.g, b.g, t), lerp_down(a.b, b.b, t), lerp_down(255.0f, b.a, t)};
}

}  // namespace zt::ui
