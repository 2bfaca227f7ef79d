/*
 * Turns each screen-space shape variant into the matching ImDrawList call, dispatching on the
 * variant through an overload set of lambdas. paint_annotations draws every annotation's shapes
 * first and the preview shapes last, so the gesture in progress lands on top.
 */
#include "ui/editor_canvas_painter.h"

#include <variant>
#include <vector>

#include "ui/fonts.h"

namespace zt::ui {
namespace {

// Converters from the editor's point and colour types to ImGui's.
ImVec2 v(Pos p) { return {p.x, p.y}; }
ImU32 colour(zt::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// Merges the lambdas into one callable so std::visit picks the overload for the alternative held;
// an alternative with no matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

void paint_shapes(ImDrawList* draw, std::span<const CanvasShape> shapes) {
    for (const CanvasShape& shape : shapes) {
        std::visit(
            Overloaded{
                [&](const SegmentShape& s) { draw->AddLine(v(s.a), v(s.b), colour(s.color), s.thickness); },
                [&](const PolylineShape& s) {
                    // AddPolyline needs a contiguous ImVec2 array, so the points are copied on
                    // every call.
                    std::vector<ImVec2> points;
                    points.reserve(s.points.size());
                    for (Pos p : s.points) points.push_back(v(p));
                    draw->AddPolyline(points.data(), static_cast<int>(points.size()), colour(s.color), ImDrawFlags_None,
                                      s.thickness);
                },
                [&](const RectOutlineShape& s) {
                    // Zero rounding and no flags give a sharp-cornered outline.
                    draw->AddRect(v(s.min), v(s.max), colour(s.color), 0.0f, 0, s.thickness);
                },
                [&](const FilledRectShape& s) { draw->AddRectFilled(v(s.min), v(s.max), colour(s.color), s.rounding); },
                [&](const FilledCircleShape& s) { draw->AddCircleFilled(v(s.centre), s.radius, colour(s.color)); },
                [&](const CircleOutlineShape& s) {
                    // A segment count of 0 lets ImGui choose one from the radius.
                    draw->AddCircle(v(s.centre), s.radius, colour(s.color), 0, s.thickness);
                },
                [&](const TextShape& s) {
                    ImFont* f = font(s.font_size);
                    // Text with no font at its size, or empty text, draws nothing.
                    if (f == nullptr || s.text.empty()) return;
                    const char* begin = s.text.data();
                    const char* end = begin + s.text.size();
                    ImVec2 pos = v(s.pos);
                    // For a centred anchor, the text's unwrapped size is halved and subtracted so
                    // its middle sits on pos; otherwise pos is the top-left corner.
                    if (s.anchor == TextAnchor::Centre) {
                        const ImVec2 size = f->CalcTextSizeA(s.font_size, FLT_MAX, 0.0f, begin, end);
                        pos = {pos.x - size.x * 0.5f, pos.y - size.y * 0.5f};
                    }
                    draw->AddText(f, s.font_size, pos, colour(s.color), begin, end);
                },
            },
            shape);
    }
}

void paint_annotations(ImDrawList* draw, const EditorState& editor, const CanvasTransform& transform) {
    for (const Annotation& a : editor.annotations) paint_shapes(draw, annotation_shapes(a, transform));
    paint_shapes(draw, preview_shapes(editor, transform));
}

}  // namespace zt::ui
