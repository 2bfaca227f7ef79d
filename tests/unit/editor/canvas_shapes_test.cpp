/*
 * Checks annotation_shapes and preview_shapes. They turn image-space annotations, or the drag in
 * progress, into screen primitives through a CanvasTransform of offset and scale. A screen point
 * is offset plus image point times scale. Stroke thickness, arrow heads, text size and badge
 * radius scale with the transform but have on-screen minimums. Each annotation kind expands to a
 * fixed list of shapes in a fixed order, which the tests index by position.
 */
#include "editor/canvas_shapes.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

const CanvasTransform kIdentity{{0, 0}, 1};

// Returns the i-th shape as type T. std::get throws if the shape at that index has another type,
// so a wrong order fails the test.
template <typename T>
const T& shape(const std::vector<CanvasShape>& shapes, size_t i) {
    EXPECT_LT(i, shapes.size());
    return std::get<T>(shapes.at(i));
}

void expect_pos(Pos got, Pos want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-3) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3) << what;
}

TEST(CanvasShapes, ArrowHeadOnScreen) {
    struct Case {
        float width, scale;
        float thickness, head;  // head length
    } cases[] = {
        {4, 1, 4, 18},
        {2, 0.5f, 1.5f, 12},  // thin stroke raised to 1.5, head at least 12
        {6, 2, 12, 54},
    };
    for (const auto& c : cases) {
        const CanvasTransform t{{100, 50}, c.scale};
        const auto shapes = annotation_shapes(Arrow{{10, 10}, {110, 10}, {1, 2, 3, 255}, c.width}, t);
        ASSERT_EQ(shapes.size(), 3u);
        // Screen tip = offset + image point × scale, for example 100 + 110 × 2 = 320 at scale 2.
        const Pos tip{100 + 110 * c.scale, 50 + 10 * c.scale};
        const auto& shaft = shape<SegmentShape>(shapes, 0);
        expect_pos(shaft.a, {100 + 10 * c.scale, 50 + 10 * c.scale}, "shaft start");
        expect_pos(shaft.b, tip, "shaft end");
        EXPECT_FLOAT_EQ(shaft.thickness, c.thickness);
        // The two head arms end one head length back along the shaft and half a head length to
        // either side of it.
        expect_pos(shape<SegmentShape>(shapes, 1).b, {tip.x - c.head, tip.y + c.head / 2}, "head +");
        expect_pos(shape<SegmentShape>(shapes, 2).b, {tip.x - c.head, tip.y - c.head / 2}, "head -");
    }
}

TEST(CanvasShapes, StrokeWidthsAndMinimums) {
    // At scale 0.25, rect width 2 becomes 0.5 and is raised to the 1.5 floor, but a line of the
    // same width stays 0.5. Lines have no floor.
    const CanvasTransform t{{0, 0}, 0.25f};
    EXPECT_FLOAT_EQ(shape<RectOutlineShape>(annotation_shapes(Rect{{0, 0}, {8, 8}, {}, 2}, t), 0).thickness, 1.5f);
    EXPECT_FLOAT_EQ(shape<SegmentShape>(annotation_shapes(Line{{0, 0}, {8, 8}, {}, 2}, t), 0).thickness, 0.5f);
    const auto marker = annotation_shapes(Marker{{{0, 0}, {4, 4}, {8, 0}}, {9, 8, 7, 255}, 14}, t);
    const auto& line = shape<PolylineShape>(marker, 0);
    EXPECT_EQ(line.points.size(), 3u);
    // Marker width 14 × 0.25 = 3.5. The polyline keeps the marker's stored colour, alpha 110
    // included.
    EXPECT_FLOAT_EQ(line.thickness, 3.5f);
    EXPECT_EQ(line.color, (Rgba{9, 8, 7, 110}));
}

TEST(CanvasShapes, TextSizeHasAnOnScreenMinimum) {
    struct Case {
        float size, scale, font;
    } cases[] = {{14, 0.5f, 12}, {14, 1, 14}, {30, 2, 60}, {48, 0.2f, 12}};
    for (const auto& c : cases) {
        const auto shapes = annotation_shapes(Text{"Привет", {10, 20}, {200, 0, 0, 255}, c.size}, {{0, 0}, c.scale});
        ASSERT_EQ(shapes.size(), 2u);
        // The black shadow comes first so the coloured text is drawn over it, one pixel down and
        // right.
        const auto& shadow = shape<TextShape>(shapes, 0);
        const auto& text = shape<TextShape>(shapes, 1);
        EXPECT_FLOAT_EQ(text.font_size, c.font) << c.size << " at " << c.scale;
        EXPECT_EQ(shadow.color, (Rgba{0, 0, 0, 255}));
        expect_pos(shadow.pos, {text.pos.x + 1, text.pos.y + 1}, "shadow offset");
        EXPECT_EQ(text.text, "Привет");
    }
}

TEST(CanvasShapes, BadgeRadiusFollowsScale) {
    struct Case {
        float scale, radius;
    } cases[] = {{1, 14}, {0.5f, 9.8f}, {2, 28}};
    for (const auto& c : cases) {
        const auto shapes = annotation_shapes(Number{{5, 5}, 12, {0, 0, 255, 255}}, {{0, 0}, c.scale});
        ASSERT_EQ(shapes.size(), 3u);
        EXPECT_FLOAT_EQ(shape<FilledCircleShape>(shapes, 0).radius, c.radius);
        EXPECT_FLOAT_EQ(shape<CircleOutlineShape>(shapes, 1).radius, c.radius);
        const auto& digits = shape<TextShape>(shapes, 2);
        EXPECT_EQ(digits.text, "12");
        // The digits use the radius as their font size and are centred on the badge.
        EXPECT_FLOAT_EQ(digits.font_size, c.radius);
        EXPECT_EQ(digits.anchor, TextAnchor::Centre);
    }
}

TEST(CanvasShapes, BlurShowsAPlaceholder) {
    // Blur is not computed on the canvas; it shows a dark filled rectangle and a BLUR label at its
    // centre, (10, 5) for a 20 × 10 region.
    const auto shapes = annotation_shapes(Blur{{0, 0}, {20, 10}, 14}, kIdentity);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shape<FilledRectShape>(shapes, 0).color, (Rgba{40, 44, 52, 225}));
    const auto& label = shape<TextShape>(shapes, 1);
    EXPECT_EQ(label.text, "BLUR");
    expect_pos(label.pos, {10, 5}, "centred");
}

TEST(CanvasShapes, PreviewPerTool) {
    EditorState s = open_editor(CapturedImage{{20, 20, std::vector<uint8_t>(400 * 4, 0)}, 0, 0});
    const CanvasTransform t{{10, 10}, 2};
    s.tool = EditorTool::Crop;
    // With no drag start there is nothing to preview, whatever the tool.
    EXPECT_TRUE(preview_shapes(s, t).empty()) << "nothing without a drag";

    // The drag is not ended, so the later tool cases all preview this same drag.
    begin_drag(s, {110.6f, 70.2f});
    update_drag(s, {10, 20});
    const auto crop = preview_shapes(s, t);
    ASSERT_EQ(crop.size(), 3u);
    // The corners are sorted before mapping: min image (10, 20) maps to 10 + 10 × 2, 10 + 20 × 2 =
    // (30, 50).
    expect_pos(shape<FilledRectShape>(crop, 0).min, {30, 50}, "crop min");
    const auto& label = shape<TextShape>(crop, 2);
    // The size is rounded from image units: 110.6 − 10 = 100.6 → 101 and 70.2 − 20 = 50.2 → 50.
    EXPECT_EQ(label.text, "101 × 50");
    // The label sits 4 right of and 18 above the rectangle's minimum corner.
    expect_pos(label.pos, {34, 32}, "label above the rectangle");

    struct Case {
        EditorTool tool;
        size_t shapes;
    } cases[] = {{EditorTool::Blur, 2}, {EditorTool::Arrow, 3},  {EditorTool::Rect, 1},
                 {EditorTool::Line, 1}, {EditorTool::Number, 0}, {EditorTool::Text, 0}};
    for (const auto& c : cases) {
        s.tool = c.tool;
        EXPECT_EQ(preview_shapes(s, t).size(), c.shapes) << static_cast<int>(c.tool);
    }
    // Marker previews come from the collected marker points, not the drag start, so the fresh
    // begin_drag starts a new list.
    s.tool = EditorTool::Marker;
    begin_drag(s, {1, 1});
    EXPECT_TRUE(preview_shapes(s, t).empty()) << "one marker point draws nothing";
    update_drag(s, {2, 2});
    EXPECT_EQ(preview_shapes(s, t).size(), 1u);
}

}  // namespace
}  // namespace zt
