/*
 * Renders the logo in software as RGBA bytes. Each pixel centre is tested against a signed
 * distance to a rounded square, then shaded by a gradient, a cyan rim, a purple ring and five
 * bars. Distances within one pixel of an edge become partial alpha or partial blending, which
 * smooths the shapes. logo_with_status builds those pixels first, then stamps an opaque dot with a
 * dark ring over the upper right.
 */
#include "ui/logo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ui/palette.h"

namespace zt::ui {

namespace {

struct Color3 {
    float r, g, b;
};

// Linear blend per channel: k = 0 keeps from, and k = 1 gives to.
Color3 toward(Color3 from, Color3 to, float k) {
    return {from.r * (1.0f - k) + to.r * k, from.g * (1.0f - k) + to.g * k, from.b * (1.0f - k) + to.b * k};
}

float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Signed distance to an axis-aligned box given the point's offsets beyond the
// half-extents.
float box_distance(float qx, float qy) {
    // Inside the box both offsets are negative and the result is the larger one, which is
    // negative. Outside, it is the Euclidean length of the positive parts; offsets (3, -2) give 0
    // + 3 = 3.
    return std::min(std::max(qx, qy), 0.0f) + length(std::max(qx, 0.0f), std::max(qy, 0.0f));
}

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

constexpr Color3 kCyan{0.0f, 208.0f, 255.0f};
constexpr Color3 kPurple{139.0f, 92.0f, 246.0f};
constexpr float kBarCentres[5] = {0.26f, 0.38f, 0.50f, 0.62f, 0.74f};
constexpr float kBarHalfHeights[5] = {0.22f, 0.44f, 0.62f, 0.44f, 0.22f};

}  // namespace

std::vector<std::uint8_t> logo_pixels(int size) {
    if (size <= 0 || size > kMaxLogoSize) return {};
    const auto n = static_cast<std::size_t>(size);
    // Zero-filled, so pixels the loop skips stay fully transparent.
    std::vector<std::uint8_t> out(n * n * 4, 0);

    const float s = static_cast<float>(size);
    const float c = s / 2.0f;
    const float r = 0.24f * s;
    // e is the half-extent of the square's straight part. Subtracting r from the box distance
    // rounds the corners with radius r. The extra 1 makes the one-pixel soft edge end exactly at
    // the image border.
    const float e = c - r - 1.0f;
    const float bar_half_width = 0.042f * s;

    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const float x = j + 0.5f;
            const float y = i + 0.5f;
            const float dist = box_distance(std::abs(x - c) - e, std::abs(y - c) - e) - r;
            if (dist > 1.0f) continue;

            // Alpha is full inside (dist at most 0) and falls linearly to 0 over the pixel
            // outside; dist 0.25 gives 191.25, stored as 191.
            const float alpha = (1.0f - std::max(dist, 0.0f)) * 255.0f;
            const float fx = x / s;
            const float fy = y / s;
            Color3 col{22.0f + 4.0f * fx, 14.0f + 14.0f * (1.0f - fy), 18.0f + 24.0f * fx + 14.0f * (1.0f - fy)};

            // Within 2.4 pixels of the edge the colour moves toward cyan, reaching 85% at the
            // edge; dist -1.2 gives k = 0.425.
            if (dist > -2.4f) {
                const float k = std::clamp((dist + 2.4f) / 2.4f, 0.0f, 1.0f) * 0.85f;
                col = toward(col, kCyan, k);
            }

            // A purple band 1.8 pixels either side of radius 0.38 s, blended at most 55% exactly
            // on that radius.
            const float ring = std::abs(length(x - c, y - c) - 0.38f * s);
            if (ring < 1.8f) col = toward(col, kPurple, (1.0f - ring / 1.8f) * 0.55f);

            for (int k = 0; k < 5; ++k) {
                const float bx = std::abs(x - kBarCentres[k] * s) - bar_half_width;
                // Bar heights are fractions of half the image; the middle bar reaches 0.62 c above
                // and below the centre.
                const float by = std::abs(y - c) - kBarHalfHeights[k] * c;
                const float bd = box_distance(bx, by);
                if (bd >= 1.0f) continue;
                const float coverage = std::clamp(1.0f - std::max(bd, 0.0f), 0.0f, 1.0f);
                // m runs 0, 0.25, ... 1 across the bars, shading them from the kAccentCyan values
                // (0, 208, 255) to the kAccentGreen values (126, 255, 111).
                const float m = 0.25f * static_cast<float>(k);
                col = toward(col, {126.0f * m, 208.0f + 47.0f * m, 255.0f - 144.0f * m}, coverage);
            }

            // Row-major, four bytes per pixel, row i first.
            std::uint8_t* px = &out[(static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)) * 4];
            px[0] = channel(col.r);
            px[1] = channel(col.g);
            px[2] = channel(col.b);
            px[3] = channel(alpha);
        }
    }
    return out;
}

std::vector<std::uint8_t> logo_with_status(int size, bool recording) {
    std::vector<std::uint8_t> out = logo_pixels(size);
    // Invalid sizes give an empty vector, which is returned without a dot.
    if (out.empty()) return out;

    const float s = static_cast<float>(size);
    const float cx = 0.72f * s;
    const float cy = 0.28f * s;
    const float radius = 0.26f * s;
    // The 1.5-pixel band between radius and ring_radius is painted kPanelDark, setting the dot
    // apart from the logo under it.
    const float ring_radius = radius + 1.5f;
    const Rgba dot = recording ? kRecordingRed : kAccentGreen;
    const Rgba ring = kPanelDark;
    const auto n = static_cast<std::size_t>(size);

    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const float d = length(j + 0.5f - cx, i + 0.5f - cy);
            if (d > ring_radius) continue;
            const Rgba& c = d <= radius ? dot : ring;
            std::uint8_t* px = &out[(static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)) * 4];
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
            // Dot and ring replace the logo pixels outright and are fully opaque, even where the
            // logo was transparent.
            px[3] = 255;
        }
    }
    return out;
}

}  // namespace zt::ui
