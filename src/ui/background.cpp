/*
 * Paints two soft glows behind a panel, cyan near the top-left and purple near the bottom-right.
 * Each glow is three translucent concentric circles whose centre drifts on slow sine and cosine
 * paths of the elapsed time, and all drawing is clipped to the given rectangle.
 */
#include "ui/background.h"

#include <cmath>

#include "ui/imgui_color.h"
#include "ui/palette.h"

namespace zt::ui {

namespace {

struct Glow {
    float radius;
    std::uint8_t alpha;
};

void paint_glow(ImDrawList* draw, ImVec2 centre, Rgba colour, const Glow (&layers)[3]) {
    // Largest first so the smaller, denser circles stack towards the centre.
    for (const Glow& g : layers) draw->AddCircleFilled(centre, g.radius, to_imu32(with_alpha(colour, g.alpha)), 64);
}

}  // namespace

void paint_background(ImDrawList* draw, ImVec2 min, ImVec2 max, double time_s) {
    const float t = static_cast<float>(time_s);
    const float w = max.x - min.x;
    const float h = max.y - min.y;

    // Anchored at 14% of the width and 12% of the height in from the top-left, then moved at most
    // 18 by 12 pixels; each axis has its own speed, so the path does not close into a plain
    // circle.
    const ImVec2 first(min.x + 0.14f * w + 18.0f * std::cos(0.35f * t),
                       min.y + 0.12f * h + 12.0f * std::sin(0.28f * t));
    const ImVec2 second(max.x - 0.14f * w + 20.0f * std::sin(0.3f * t),
                        max.y - 0.14f * h + 14.0f * std::cos(0.25f * t));

    // The clip keeps radii of up to 280 pixels from spilling outside the panel.
    draw->PushClipRect(min, max, true);
    paint_glow(draw, first, kAccentCyan, {{260.0f, 6}, {180.0f, 8}, {105.0f, 10}});
    paint_glow(draw, second, kGlowPurple, {{280.0f, 6}, {190.0f, 8}, {110.0f, 10}});
    draw->PopClipRect();
}

}  // namespace zt::ui
