/*
 * Checks the editor state machine. open_editor sets defaults, and drags run begin_drag, any number
 * of update_drag calls, then end_drag. A finished drag adds an annotation for the current tool, or
 * crops the image. Clicks add badges and text. undo and redo move the last mark between the
 * annotations and redo stacks, and a new mark clears redo. Badge numbers only grow.
 */
#include "editor/editor_state.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zt {
namespace {

// Grey opaque pixels. x and y are the image's screen position, which crop results are offset by.
CapturedImage gray_image(uint32_t w, uint32_t h, int32_t x = 0, int32_t y = 0) {
    CapturedImage img{{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 128)}, x, y};
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    return img;
}

// Points must not be empty: the first is dereferenced as the drag start.
void drag(EditorState& s, std::initializer_list<Pos> points) {
    auto it = points.begin();
    begin_drag(s, *it);
    for (++it; it != points.end(); ++it) update_drag(s, *it);
    end_drag(s);
}

TEST(EditorState, FreshState) {
    const EditorState s = open_editor(gray_image(20, 10));
    EXPECT_EQ(s.tool, EditorTool::Arrow);
    EXPECT_EQ(s.color, (Rgba{239, 68, 68, 255}));
    EXPECT_EQ(s.width, 4.0f);
    EXPECT_EQ(s.text, "Комментарий");
    EXPECT_EQ(s.next_number, 1u);
    EXPECT_TRUE(s.annotations.empty() && s.redo.empty() && s.marker_points.empty());
    EXPECT_FALSE(s.drag_start || s.drag_current);
    EXPECT_FALSE(can_undo(s) || can_redo(s));
    EXPECT_EQ(s.image.width, 20u);
}

TEST(EditorState, DragsMakeTheirMarks) {
    const Pos a{30, 40};
    // Rect and Blur store the sorted corners, while Arrow and Line keep the endpoints as dragged.
    // Blur stores 14 regardless of the state's width of 4.
    const Pos c{10, 50};  // dragged left and down: min/max must be sorted
    const Rgba red{239, 68, 68, 255};
    struct Case {
        EditorTool tool;
        std::optional<Annotation> expected;
    } cases[] = {
        {EditorTool::Arrow, Arrow{a, c, red, 4}}, {EditorTool::Rect, Rect{{10, 40}, {30, 50}, red, 4}},
        {EditorTool::Line, Line{a, c, red, 4}},   {EditorTool::Blur, Blur{{10, 40}, {30, 50}, 14}},
        {EditorTool::Number, std::nullopt},       {EditorTool::Text, std::nullopt},
    };
    for (const auto& k : cases) {
        EditorState s = open_editor(gray_image(100, 100));
        s.tool = k.tool;
        // The middle point only moves the current position; only the first and last points reach
        // the stored mark.
        drag(s, {a, {20, 45}, c});
        EXPECT_FALSE(s.drag_start || s.drag_current);
        if (k.expected) {
            ASSERT_EQ(s.annotations.size(), 1u) << static_cast<int>(k.tool);
            EXPECT_EQ(s.annotations[0], *k.expected) << static_cast<int>(k.tool);
        } else {
            EXPECT_TRUE(s.annotations.empty()) << static_cast<int>(k.tool);
        }
    }
}

TEST(EditorState, ZeroLengthDragStillMarks) {
    EditorState s = open_editor(gray_image(50, 50));
    // A single point makes a zero-length drag; the Arrow is still added with from equal to to.
    drag(s, {{5, 5}});
    ASSERT_EQ(s.annotations.size(), 1u);
    EXPECT_EQ(std::get<Arrow>(s.annotations[0]).from, std::get<Arrow>(s.annotations[0]).to);
}

TEST(EditorState, EndWithoutBeginDoesNothing) {
    EditorState s = open_editor(gray_image(50, 50));
    end_drag(s);
    update_drag(s, {3, 3});  // a stray move sets only the current point
    end_drag(s);
    EXPECT_TRUE(s.annotations.empty());
}

TEST(EditorState, MarkerCollectsEveryFrame) {
    EditorState s = open_editor(gray_image(100, 100));
    s.tool = EditorTool::Marker;
    s.color = {10, 20, 30, 40};
    s.width = 6;
    // Every update is stored, including the repeated (2, 2). The width becomes 6 × 3.5 = 21, and
    // the collected points are cleared once the marker is stored.
    drag(s, {{1, 1}, {2, 2}, {2, 2}, {5, 1}});
    ASSERT_EQ(s.annotations.size(), 1u);
    const auto& m = std::get<Marker>(s.annotations[0]);
    EXPECT_EQ(m.points.size(), 4u) << "repeats are kept";
    EXPECT_EQ(m.color, (Rgba{10, 20, 30, 110})) << "alpha is always 110";
    EXPECT_FLOAT_EQ(m.width, 21.0f);
    EXPECT_TRUE(s.marker_points.empty());
}

TEST(EditorState, MarkerOfOnePointAddsNothing) {
    EditorState s = open_editor(gray_image(100, 100));
    s.tool = EditorTool::Marker;
    // A marker needs at least two points; a lone press adds nothing.
    drag(s, {{7, 7}});
    EXPECT_TRUE(s.annotations.empty());
}

TEST(EditorState, CropThreshold) {
    struct Case {
        Pos from, to;
        bool crops;
        // Drag points are rounded and clamped to the image before the size test. A side shorter
        // than 9 pixels cancels the crop. For example, 100.4 → 100 and 109.6 → 110 give width 10,
        // and 50.6 → 51 to 200 gives height 149. The new screen position is (5 + 100, 7 + 51).
        CaptureRect result;  // relative to the image's screen position (5, 7)
    } cases[] = {
        {{100.4f, 50.6f}, {108.4f, 200}, false, {}},                 // x0 100, x1 108: too narrow
        {{100.4f, 50.6f}, {109.6f, 200}, true, {105, 58, 10, 149}},  // 100..110, 51..200
        {{109.6f, 200}, {100.4f, 50.6f}, true, {105, 58, 10, 149}},  // dragged backwards
        {{0, 0}, {9, 9}, true, {5, 7, 9, 9}},                        // the smallest crop
        {{0, 0}, {8.4f, 100}, false, {}},
        {{-3, -3}, {20, 20}, true, {5, 7, 20, 20}},       // negative saturates to 0
        {{250, 0}, {300, 300}, true, {255, 7, 50, 250}},  // cut at the image's edges
    };
    for (const auto& c : cases) {
        EditorState s = open_editor(gray_image(300, 250, 5, 7));
        // One mark and one redo entry are seeded so the test can see that a crop clears both and a
        // refused crop keeps both.
        s.annotations.push_back(Line{{1, 1}, {2, 2}, {}, 2});
        s.redo.push_back(Line{{3, 3}, {4, 4}, {}, 2});
        s.tool = EditorTool::Crop;
        drag(s, {c.from, c.to});
        const CaptureRect got{s.image.x, s.image.y, s.image.width, s.image.height};
        if (c.crops) {
            EXPECT_EQ(got, c.result) << c.from.x << "," << c.from.y;
            EXPECT_TRUE(s.annotations.empty() && s.redo.empty());
            EXPECT_EQ(s.tool, EditorTool::Arrow);
            // A successful crop bumps image_revision from 0 to 1, resets the tool to Arrow, and
            // leaves the crop tool otherwise.
            EXPECT_EQ(s.image_revision, 1u);
        } else {
            EXPECT_EQ(got, (CaptureRect{5, 7, 300, 250}));
            EXPECT_EQ(s.annotations.size(), 1u);
            EXPECT_EQ(s.redo.size(), 1u);
            EXPECT_EQ(s.tool, EditorTool::Crop);
            EXPECT_EQ(s.image_revision, 0u);
        }
    }
}

TEST(EditorState, RoundToU32) {
    struct Case {
        float in;
        uint32_t out;
    } cases[] = {{0.5f, 1}, {1.49f, 1}, {2.5f, 3}, {-0.5f, 0}, {-7, 0}, {std::nanf(""), 0}, {1e20f, UINT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(round_to_u32(c.in), c.out) << c.in;
}

TEST(EditorState, NewMarkClearsRedo) {
    EditorState s = open_editor(gray_image(50, 50));
    drag(s, {{1, 1}, {9, 9}});
    drag(s, {{2, 2}, {8, 8}});
    undo(s);
    ASSERT_TRUE(can_redo(s));
    drag(s, {{3, 3}, {7, 7}});
    EXPECT_FALSE(can_redo(s));
    EXPECT_EQ(s.annotations.size(), 2u);
}

TEST(EditorState, UndoRedoMoveTheLastMark) {
    EditorState s = open_editor(gray_image(50, 50));
    drag(s, {{1, 1}, {9, 9}});
    drag(s, {{2, 2}, {8, 8}});
    const auto second = s.annotations[1];
    undo(s);
    EXPECT_EQ(s.annotations.size(), 1u);
    ASSERT_EQ(s.redo.size(), 1u);
    EXPECT_EQ(s.redo[0], second);
    redo(s);
    EXPECT_EQ(s.annotations.back(), second);
    EXPECT_FALSE(can_redo(s));
    // Redo and undo on empty stacks do nothing. After three undos of two marks, both marks are on
    // the redo stack.
    redo(s);  // empty: nothing
    undo(s);
    undo(s);
    undo(s);  // empty: nothing
    EXPECT_FALSE(can_undo(s));
    EXPECT_EQ(s.redo.size(), 2u);
}

TEST(EditorState, BadgeNumbersAreNeverGivenBack) {
    EditorState s = open_editor(gray_image(50, 50));
    s.tool = EditorTool::Number;
    click(s, {1, 1});
    click(s, {2, 2});
    undo(s);
    // The number 2 undone is not reused: the next badge gets 3 and next_number becomes 4. A click
    // that adds a mark also clears redo.
    click(s, {3, 3});
    ASSERT_EQ(s.annotations.size(), 2u);
    EXPECT_EQ(std::get<Number>(s.annotations[1]).number, 3u);
    EXPECT_EQ(s.next_number, 4u);
    EXPECT_FALSE(can_redo(s));
}

TEST(EditorState, TextClicks) {
    struct Case {
        std::string text;
        float width;
        std::optional<float> size;
    } cases[] = {
        {"Комментарий", 14, 48},  // 63 clamped
        {"a", 2, 14},             // 9 raised
        {"a", 4, 18},
        {"  keep spaces ", 4, 18},
        {"", 4, std::nullopt},
        {" \t\n", 4, std::nullopt},
        {"\u00A0\u3000", 4, std::nullopt},  // Unicode blanks are blank too
    };
    for (const auto& c : cases) {
        EditorState s = open_editor(gray_image(50, 50));
        s.tool = EditorTool::Text;
        s.text = c.text;
        s.width = c.width;
        // A seeded redo entry shows that blank text adds nothing and leaves redo alone, while real
        // text clears it.
        s.redo.push_back(Line{});
        click(s, {4, 5});
        if (!c.size) {
            EXPECT_TRUE(s.annotations.empty()) << c.text;
            EXPECT_EQ(s.redo.size(), 1u);
            continue;
        }
        ASSERT_EQ(s.annotations.size(), 1u) << c.text;
        const auto& t = std::get<Text>(s.annotations[0]);
        EXPECT_EQ(t.text, c.text) << "kept untrimmed";
        EXPECT_FLOAT_EQ(t.size, *c.size);
        EXPECT_EQ(t.pos, (Pos{4, 5}));
        EXPECT_TRUE(s.redo.empty());
    }
}

TEST(EditorState, ClicksOfDragToolsDoNothing) {
    // These tools act only on drags, so a click never adds a mark for them.
    for (auto tool : {EditorTool::Crop, EditorTool::Arrow, EditorTool::Rect, EditorTool::Line, EditorTool::Marker,
                      EditorTool::Blur}) {
        EditorState s = open_editor(gray_image(50, 50));
        s.tool = tool;
        click(s, {3, 3});
        EXPECT_TRUE(s.annotations.empty());
    }
}

}  // namespace
}  // namespace zt
