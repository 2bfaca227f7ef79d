/*
 * Turns annotations, and the shape being dragged in the editor, into shapes in screen space.
 * ShapeMaker visits the Annotation variant: each overload maps image positions through the
 * CanvasTransform and appends one or more shapes. preview_shapes builds a provisional annotation
 * from the two drag points and passes it to the same visitor.
 */
#include "editor/canvas_shapes.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace zt {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};

struct ShapeMaker {
    const CanvasTransform& t;
    std::vector<CanvasShape>& out;

    void operator()(const Arrow& a) const {
        // The stroke scales with zoom but never drops below 1.5 screen pixels, and the head is 4.5
        // strokes long, at least 12: width 2 at scale 1 gives n 2 and length 12.
        const float n = std::max(a.width * t.scale, 1.5f);
        const Pos from = t.to_screen(a.from);
        const Pos to = t.to_screen(a.to);
        out.push_back(SegmentShape{from, to, a.color, n});
        const float length = std::max(4.5f * n, 12.0f);
        const float dx = to.x - from.x;
        const float dy = to.y - from.y;
        // Clamping d to 1 avoids dividing by zero when both ends coincide. u is then zero, and
        // both barbs collapse onto the tip.
        const float d = std::max(std::sqrt(dx * dx + dy * dy), 1.0f);
        const Pos u{dx / d, dy / d};
        const Pos b{to.x - length * u.x, to.y - length * u.y};
        // p is perpendicular to u with half the head length. Each barb runs from the tip to one
        // side of b, which lies length back along the shaft.
        const Pos p{-u.y * length / 2, u.x * length / 2};
        out.push_back(SegmentShape{to, {b.x + p.x, b.y + p.y}, a.color, n});
        out.push_back(SegmentShape{to, {b.x - p.x, b.y - p.y}, a.color, n});
    }
    void operator()(const Rect& a) const {
        out.push_back(
            RectOutlineShape{t.to_screen(a.min), t.to_screen(a.max), a.color, std::max(a.width * t.scale, 1.5f)});
    }
    void operator()(const Line& a) const {
        // There is no minimum width here, unlike arrows and rectangles.
        out.push_back(SegmentShape{t.to_screen(a.from), t.to_screen(a.to), a.color, a.width * t.scale});
    }
    void operator()(const Marker& a) const {
        // Alpha is forced to 110 whatever the stored colour holds.
        PolylineShape line{{}, Rgba{a.color.r, a.color.g, a.color.b, 110}, a.width * t.scale};
        for (const Pos& p : a.points) line.points.push_back(t.to_screen(p));
        out.push_back(std::move(line));
    }
    void operator()(const Blur& a) const {
        // The canvas shows a labelled placeholder box, not blurred pixels.
        const Pos min = t.to_screen(a.min);
        const Pos max = t.to_screen(a.max);
        out.push_back(FilledRectShape{min, max, Rgba{40, 44, 52, 225}, 2});
        out.push_back(TextShape{
            {(min.x + max.x) / 2, (min.y + max.y) / 2}, "BLUR", 12, Rgba{200, 200, 200, 255}, TextAnchor::Centre});
    }
    void operator()(const Number& a) const {
        // The radius is 14 screen pixels times the zoom, with the zoom never taken below 0.7:
        // scale 0.5 gives 9.8 and scale 2 gives 28. The digits are drawn at that size.
        const float r = std::max(t.scale, 0.7f) * 14;
        const Pos c = t.to_screen(a.pos);
        out.push_back(FilledCircleShape{c, r, a.color});
        out.push_back(CircleOutlineShape{c, r, kWhite, 2});
        out.push_back(TextShape{c, std::to_string(a.number), r, kWhite, TextAnchor::Centre});
    }
    void operator()(const Text& a) const {
        const float size = std::max(a.size * t.scale, 12.0f);
        const Pos p = t.to_screen(a.pos);
        // A black copy one pixel down and right comes before the coloured text in the list.
        out.push_back(TextShape{{p.x + 1, p.y + 1}, a.text, size, Rgba{0, 0, 0, 255}, TextAnchor::TopLeft});
        out.push_back(TextShape{p, a.text, size, a.color, TextAnchor::TopLeft});
    }
};

}  // namespace

std::vector<CanvasShape> annotation_shapes(const Annotation& a, const CanvasTransform& t) {
    std::vector<CanvasShape> out;
    std::visit(ShapeMaker{t, out}, a);
    return out;
}

std::vector<CanvasShape> preview_shapes(const EditorState& s, const CanvasTransform& t) {
    // Nothing is drawn until a drag has both a start and a current point.
    if (!s.drag_start || !s.drag_current) return {};
    const Pos a = *s.drag_start;
    const Pos c = *s.drag_current;
    // The corners are sorted so rectangles keep min <= max in whatever direction the drag went.
    // Arrows and lines use the raw points to keep their direction.
    const Pos lo{std::min(a.x, c.x), std::min(a.y, c.y)};
    const Pos hi{std::max(a.x, c.x), std::max(a.y, c.y)};
    const Pos min = t.to_screen(lo);
    const Pos max = t.to_screen(hi);
    switch (s.tool) {
        case EditorTool::Crop: {
            // The label gives the crop size in image pixels: a drag from (10, 10) to (110.4, 60.6)
            // reads "100 × 51", placed 18 screen pixels above the box.
            const auto w = static_cast<long long>(std::round(std::abs(c.x - a.x)));
            const auto h = static_cast<long long>(std::round(std::abs(c.y - a.y)));
            return {FilledRectShape{min, max, Rgba{59, 130, 246, 40}, 0},
                    RectOutlineShape{min, max, Rgba{96, 165, 250, 255}, 2},
                    TextShape{{min.x + 4, min.y - 18}, fmt::format("{} × {}", w, h), 14, kWhite, TextAnchor::TopLeft}};
        }
        case EditorTool::Blur:
            return {FilledRectShape{min, max, Rgba{128, 128, 128, 140}, 0}, RectOutlineShape{min, max, kWhite, 1.5f}};
        case EditorTool::Arrow: return annotation_shapes(Arrow{a, c, s.color, s.width}, t);
        case EditorTool::Rect: return annotation_shapes(Rect{lo, hi, s.color, s.width}, t);
        case EditorTool::Line: return annotation_shapes(Line{a, c, s.color, s.width}, t);
        case EditorTool::Marker:
            // At least two points are needed before a marker is drawn.
            if (s.marker_points.size() < 2) return {};
            return annotation_shapes(
                Marker{s.marker_points, Rgba{s.color.r, s.color.g, s.color.b, 110}, s.width * 3.5f}, t);
        case EditorTool::Number:
        case EditorTool::Text: return {};
    }
    return {};
}

}  // namespace zt
