/*
 * Paints the header logo straight onto a draw list without taking layout space, so the caller must
 * reserve it. The logo is a dark rounded square with a green (active) or cyan outline, a faint
 * purple ring and five bars whose heights follow sine waves of time_s.
 */
#include "ui/header_logo.h"

#include <algorithm>
#include <cmath>

#include "ui/imgui_color.h"
#include "ui/palette.h"

namespace zt::ui {

namespace {

constexpr float kBaseHeights[5] = {4.5f, 8.5f, 11.5f, 8.5f, 4.5f};
constexpr float kSpeeds[5] = {2.4f, 3.2f, 4.0f, 2.9f, 3.6f};

struct BarMotion {
    // speed_factor scales every bar speed, swing is the share of the base height the wave adds,
    // and rest is the share always shown.
    float speed_factor, swing, rest;
};

}  // namespace

void paint_header_logo(ImDrawList* draw, ImVec2 top_left, bool active, double time_s) {
    const ImVec2 bottom_right(top_left.x + kHeaderLogoSize, top_left.y + kHeaderLogoSize);
    const ImVec2 centre(top_left.x + kHeaderLogoSize / 2.0f, top_left.y + kHeaderLogoSize / 2.0f);

    draw->AddRectFilled(top_left, bottom_right, to_imu32(kPanelDark), 8.0f);
    draw->AddRect(top_left, bottom_right, to_imu32(active ? kAccentGreen : kAccentCyan), 8.0f, 0, 1.3f);
    draw->AddCircle(centre, 10.5f, to_imu32(with_alpha(kGlowPurple, 110)), 0, 1.0f);

    const BarMotion motion = active ? BarMotion{2.0f, 0.45f, 0.6f} : BarMotion{0.6f, 0.15f, 0.85f};
    const float t = static_cast<float>(time_s);
    for (int i = 0; i < 5; ++i) {
        // The index i is added as a phase offset, so neighbouring bars are out of step.
        const float wave = std::sin(kSpeeds[i] * t * motion.speed_factor + static_cast<float>(i)) * 0.5f + 0.5f;
        // For the middle bar at rest, wave 1 gives (0.15+0.85)×11.5 = 11.5. When active, wave 1
        // gives 1.05×11.5 = 12.075, which is clamped to 12.
        const float height = std::clamp((wave * motion.swing + motion.rest) * kBaseHeights[i], 3.0f, 12.0f);
        // The bars sit 4 points apart at x = 7, 11, 15, 19 and 23, centred in the 30-point square.
        const float x = top_left.x + 7.0f + 4.0f * static_cast<float>(i);
        const float m = static_cast<float>(i) / 4.0f;
        // The colour blends from (0,208,255) for the first bar to (126,255,111) for the last.
        const Rgba colour{static_cast<std::uint8_t>(126.0f * m), static_cast<std::uint8_t>(208.0f + 47.0f * m),
                          static_cast<std::uint8_t>(255.0f - 144.0f * m)};
        draw->AddRectFilled(ImVec2(x - 1.15f, centre.y - height / 2.0f), ImVec2(x + 1.15f, centre.y + height / 2.0f),
                            to_imu32(colour), 1.2f);
    }
}

}  // namespace zt::ui
