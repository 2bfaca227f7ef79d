#pragma once
// What the canvas draws for each mark, as screen-space shapes: the GUI's painter only has
// to hand each shape to its draw list, and the geometry is testable without a GUI.
#include <string>
#include <variant>
#include <vector>

#include "editor/annotation.h"
#include "editor/editor_state.h"

namespace zt {

// A screen point is origin + pos × scale.
struct CanvasTransform {
    Pos origin;
    float scale = 1;
    Pos to_screen(Pos p) const { return {origin.x + p.x * scale, origin.y + p.y * scale}; }
};

struct SegmentShape {
    Pos a, b;
    Rgba color;
    float thickness = 1;
};
struct PolylineShape {  // open
    std::vector<Pos> points;
    Rgba color;
    float thickness = 1;
};
struct RectOutlineShape {  // square corners
    Pos min, max;
    Rgba color;
    float thickness = 1;
};
struct FilledRectShape {
    Pos min, max;
    Rgba color;
    float rounding = 0;
};
struct FilledCircleShape {
    Pos centre;
    float radius = 0;
    Rgba color;
};
struct CircleOutlineShape {
    Pos centre;
    float radius = 0;
    Rgba color;
    float thickness = 1;
};
enum class TextAnchor { TopLeft, Centre };
struct TextShape {
    Pos pos;
    std::string text;
    float font_size = 12;
    Rgba color;
    TextAnchor anchor = TextAnchor::TopLeft;
};

using CanvasShape = std::variant<SegmentShape, PolylineShape, RectOutlineShape, FilledRectShape, FilledCircleShape,
                                 CircleOutlineShape, TextShape>;

// In drawing order.
std::vector<CanvasShape> annotation_shapes(const Annotation& a, const CanvasTransform& t);
// The gesture in progress; empty unless both drag points are present.
std::vector<CanvasShape> preview_shapes(const EditorState& s, const CanvasTransform& t);

}  // namespace zt
