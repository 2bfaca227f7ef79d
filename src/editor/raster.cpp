/*
 * Draws onto a whole RGBA picture for export: stamp_disc blends a filled circle, raster_line
 * chains such discs from end to end, and pixelate averages the cells of a rectangle. Float
 * coordinates become indices through to_index and trunc_clamped, which map NaN to 0 and keep
 * far-off values inside int64_t before they are clamped to the picture.
 */
#include "editor/raster.h"

#include <algorithm>
#include <cmath>

namespace zt {
namespace {

// Floors or ceils into an index range without overflowing on far-off coordinates.
int64_t to_index(double v) {
    if (std::isnan(v)) return 0;
    // Values within ±1e12 fit easily in int64_t, so the cast is always defined.
    return static_cast<int64_t>(std::clamp(v, -1e12, 1e12));
}

int64_t trunc_clamped(float v, uint32_t limit) {
    if (std::isnan(v)) return 0;
    // The result lies in 0..limit, so it serves as an exclusive end as well as a start.
    return std::clamp<int64_t>(to_index(std::trunc(static_cast<double>(v))), 0, limit);
}

}  // namespace

void stamp_disc(Image& c, float x, float y, float r, Rgba color) {
    if (c.width == 0 || c.height == 0) return;
    // The disc's bounding box cut to the picture; when the disc lies wholly outside, a start
    // passes its end and the loops do nothing.
    const int64_t i0 = std::max<int64_t>(to_index(std::floor(y - r)), 0);
    const int64_t i1 = std::min<int64_t>(to_index(std::ceil(y + r)), int64_t{c.height} - 1);
    const int64_t j0 = std::max<int64_t>(to_index(std::floor(x - r)), 0);
    const int64_t j1 = std::min<int64_t>(to_index(std::ceil(x + r)), int64_t{c.width} - 1);
    const float a = color.a / 255.0f;
    const float rr = r * r;
    for (int64_t i = i0; i <= i1; ++i) {
        const float dy = static_cast<float>(i) - y;
        for (int64_t j = j0; j <= j1; ++j) {
            const float dx = static_cast<float>(j) - x;
            // A pixel counts when its centre lies within r; e.g. r 1 at (5, 5) covers that pixel
            // and its four neighbours but not the diagonals, whose squared distance is 2.
            if (rr < dx * dx + dy * dy) continue;
            uint8_t* px = c.rgba.data() + (static_cast<size_t>(i) * c.width + static_cast<size_t>(j)) * 4;
            const uint8_t src[3] = {color.r, color.g, color.b};
            for (int k = 0; k < 3; ++k) {
                // Straight alpha blend per channel; alpha 255 replaces the pixel and alpha 0 keeps
                // it.
                const float v = px[k] * (1.0f - a) + src[k] * a;
                px[k] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            px[3] = 255;
        }
    }
}

void raster_line(Image& c, Pos p, Pos q, float r, Rgba color) {
    const float dx = q.x - p.x;
    const float dy = q.y - p.y;
    const float longest = std::ceil(std::max(std::abs(dx), std::abs(dy)));
    // Bounded so that a wild coordinate cannot turn one line into billions of stamps.
    const int64_t n = std::clamp<int64_t>(to_index(longest), 1, int64_t{1} << 24);
    // k runs from 0 to n, so both ends get a disc; n of at least 1 keeps the division defined.
    for (int64_t k = 0; k <= n; ++k) {
        const float kf = static_cast<float>(k);
        const float nf = static_cast<float>(n);
        stamp_disc(c, p.x + dx * kf / nf, p.y + dy * kf / nf, r, color);
    }
}

void pixelate(Image& c, Pos min, Pos max, uint32_t block) {
    const int64_t x0 = trunc_clamped(min.x, c.width);
    const int64_t x1 = trunc_clamped(max.x, c.width);
    const int64_t y0 = trunc_clamped(min.y, c.height);
    const int64_t y1 = trunc_clamped(max.y, c.height);
    if (x0 >= x1 || y0 >= y1) return;
    // Blocks below 5 fall back to 4-pixel cells; the editor's blur passes 14.
    const int64_t cell = block < 5 ? 4 : block;
    for (int64_t cy = y0; cy < y1; cy += cell) {
        // Cells at the region's edge are cut short, so they may be smaller than cell.
        const int64_t cy1 = std::min(cy + cell, y1);
        for (int64_t cx = x0; cx < x1; cx += cell) {
            const int64_t cx1 = std::min(cx + cell, x1);
            uint64_t sum[3] = {0, 0, 0};
            for (int64_t y = cy; y < cy1; ++y)
                for (int64_t x = cx; x < cx1; ++x) {
                    const uint8_t* px = c.rgba.data() + (static_cast<size_t>(y) * c.width + x) * 4;
                    for (int k = 0; k < 3; ++k) sum[k] += px[k];
                }
            // The count is the cut cell's area and is never zero, since each loop runs at least
            // once; the mean is truncated.
            const uint64_t count = static_cast<uint64_t>((cy1 - cy) * (cx1 - cx));
            for (int64_t y = cy; y < cy1; ++y)
                for (int64_t x = cx; x < cx1; ++x) {
                    uint8_t* px = c.rgba.data() + (static_cast<size_t>(y) * c.width + x) * 4;
                    for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(sum[k] / count);
                }
        }
    }
}

}  // namespace zt
