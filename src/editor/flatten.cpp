/*
 * Burns the editor's annotations into a copy of the image's RGBA for export, one std::visit of
 * Burner per mark in list order, so later marks cover earlier ones. Every shape is built from the
 * disc stamps, stamped lines and pixelation of raster.h.
 */
#include "editor/flatten.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "editor/raster.h"

namespace zt {
namespace {

// A visitor holding the output canvas; each overload draws one annotation kind onto it.
struct Burner {
    Image& canvas;

    void operator()(const Arrow& a) const {
        const float r = stroke_radius(a.width);
        raster_line(canvas, a.from, a.to, r, a.color);
        // Head sides are 4.5 × width long but at least 14; e.g. width 4 gives 18.
        const float length = std::max(4.5f * a.width, 14.0f);
        const float dx = a.to.x - a.from.x;
        const float dy = a.to.y - a.from.y;
        // A length clamped to 1 keeps a zero-length arrow from dividing by zero.
        const float d = std::max(std::sqrt(dx * dx + dy * dy), 1.0f);
        const Pos v{length * dx / d, length * dy / d};
        // p is v turned a quarter turn and halved, so both head lines run back from the tip about
        // 26.6 degrees off the shaft.
        const Pos p{-v.y / 2, v.x / 2};
        raster_line(canvas, a.to, {a.to.x - v.x + p.x, a.to.y - v.y + p.y}, r, a.color);
        raster_line(canvas, a.to, {a.to.x - v.x - p.x, a.to.y - v.y - p.y}, r, a.color);
    }
    void operator()(const Rect& a) const {
        const float r = stroke_radius(a.width);
        const Pos tl = a.min;
        const Pos tr{a.max.x, a.min.y};
        const Pos br = a.max;
        const Pos bl{a.min.x, a.max.y};
        raster_line(canvas, tl, tr, r, a.color);
        raster_line(canvas, tr, br, r, a.color);
        raster_line(canvas, br, bl, r, a.color);
        raster_line(canvas, bl, tl, r, a.color);
    }
    void operator()(const Line& a) const { raster_line(canvas, a.from, a.to, stroke_radius(a.width), a.color); }
    void operator()(const Marker& a) const {
        const Rgba color{a.color.r, a.color.g, a.color.b, 110};
        const float r = stroke_radius(a.width);
        for (size_t i = 1; i < a.points.size(); ++i) raster_line(canvas, a.points[i - 1], a.points[i], r, color);
    }
    void operator()(const Blur& a) const { pixelate(canvas, a.min, a.max, a.block); }
    void operator()(const Number& a) const {
        stamp_disc(canvas, a.pos.x, a.pos.y, 16, a.color);
        // Three stacked discs give a coloured ring 3 px wide, a white ring 2 px wide and a
        // coloured centre.
        stamp_disc(canvas, a.pos.x, a.pos.y, 13, Rgba{255, 255, 255, 255});
        stamp_disc(canvas, a.pos.x, a.pos.y, 11, a.color);
    }
    void operator()(const Text& a) const { stamp_disc(canvas, a.pos.x, a.pos.y, 6, a.color); }
};

}  // namespace

std::vector<uint8_t> flatten(const Image& image, std::span<const Annotation> annotations) {
    Image out = image;
    // The product is formed in 64 bits, so large dimensions cannot wrap before the size check.
    const uint64_t needed = uint64_t{image.width} * image.height * 4;
    if (out.rgba.size() < needed) return out.rgba;  // not a whole picture: nothing can be burned in safely
    const Burner burner{out};
    for (const Annotation& a : annotations) std::visit(burner, a);
    return std::move(out.rgba);
}

std::vector<uint8_t> flatten(const EditorState& state) { return flatten(state.image, state.annotations); }

}  // namespace zt
