/*
 * Drives the overlay selection model with plain function calls on an OverlayModel value.
 * make_overlay_model creates it, and the pointer-move, left-press, left-release and cancel
 * functions advance it, returning whether the overlay continues or closes. drag_box,
 * label_placement, size_label and dim_pixels derive drawing data from plain values. The
 * parameterized drag cases pin the 12-pixel acceptance threshold, corner ordering and clamping at
 * the window edges. The other tests pin the starting state, cancel, label placement and pixel
 * dimming.
 */
#include "capture/overlay_model.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

// A drag from the press point to the release point. `expected` is nullopt when the drag must be
// rejected.
struct DragCase {
    const char* name;
    int32_t press_x, press_y;
    int32_t release_x, release_y;
    std::optional<SelectionBox> expected;
};

class OverlayDrag : public testing::TestWithParam<DragCase> {};

// Press, move, release through the same steps the window drives.
TEST_P(OverlayDrag, AcceptsOnlyTwelvePixelsEachWay) {
    const DragCase& c = GetParam();
    OverlayModel m = make_overlay_model(1920, 1080, false);
    // The pointer is first moved to the press point, as a window reports motion before a click.
    overlay_pointer_move(m, c.press_x, c.press_y);
    overlay_left_press(m, c.press_x, c.press_y);
    overlay_pointer_move(m, c.release_x, c.release_y);
    // Every release after a press closes the overlay, whether or not the selection is accepted.
    // Only `result` tells the two apart.
    EXPECT_EQ(overlay_left_release(m), OverlayStep::Close);
    EXPECT_FALSE(m.dragging);
    EXPECT_EQ(m.result, c.expected);
}

// Boxes are stored smaller corner first. A 12 by 12 drag is accepted, while 11 in either direction
// is rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayDrag,
    testing::Values(DragCase{"twelve_by_twelve", 100, 100, 112, 112, SelectionBox{100, 100, 112, 112}},
                    DragCase{"eleven_by_forty", 100, 100, 111, 140, std::nullopt},
                    DragCase{"forty_by_eleven", 100, 100, 140, 111, std::nullopt},
                    DragCase{"click_without_moving", 500, 500, 500, 500, std::nullopt},
                    DragCase{"right_bottom_to_left_top", 300, 260, 100, 200, SelectionBox{100, 200, 300, 260}},
                    DragCase{"left_top_to_right_bottom", 100, 200, 300, 260, SelectionBox{100, 200, 300, 260}},
                    // The pointer beyond the window is held at its edge.
                    DragCase{"past_the_bottom_right", 1890, 1060, 5000, 4000, SelectionBox{1890, 1060, 1920, 1080}},
                    DragCase{"past_the_top_left", 20, 20, -300, -300, SelectionBox{0, 0, 20, 20}},
                    DragCase{"whole_screen", 0, 0, 1920, 1080, SelectionBox{0, 0, 1920, 1080}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OverlayModel, StartsIdleWithThePointerInTheMiddle) {
    const OverlayModel m = make_overlay_model(1920, 1080, true);
    // The pointer starts at the centre: 1920/2 = 960 and 1080/2 = 540.
    EXPECT_EQ(m.x1, 960);
    EXPECT_EQ(m.y1, 540);
    EXPECT_FALSE(m.dragging);
    EXPECT_FALSE(m.result);
    // A width of 0 and a height of -5 are both raised to 1.
    const OverlayModel tiny = make_overlay_model(0, -5, false);
    EXPECT_EQ(tiny.width, 1);
    EXPECT_EQ(tiny.height, 1);
}

TEST(OverlayModel, ReleaseWithoutPressKeepsTheOverlayOpen) {
    OverlayModel m = make_overlay_model(800, 600, false);
    overlay_pointer_move(m, 10, 10);
    // A release with no press before it returns Continue and leaves `result` empty.
    EXPECT_EQ(overlay_left_release(m), OverlayStep::Continue);
    EXPECT_FALSE(m.result);
}

TEST(OverlayModel, CancelDropsEvenAnAcceptedSelection) {
    OverlayModel m = make_overlay_model(800, 600, true);
    // `result` is set directly to show that cancel clears even an accepted box.
    m.result = SelectionBox{0, 0, 100, 100};
    overlay_left_press(m, 5, 5);
    EXPECT_EQ(overlay_cancel(m), OverlayStep::Close);
    EXPECT_FALSE(m.result);
    EXPECT_FALSE(m.dragging);
}

TEST(OverlayModel, DragBoxIsAtLeastOnePixel) {
    OverlayModel m = make_overlay_model(800, 600, false);
    overlay_left_press(m, 50, 60);
    // With no movement the box is 1×1, from (50,60) to (51,61). Moving up and left then puts the
    // pointer at the first corner.
    EXPECT_EQ(drag_box(m), (SelectionBox{50, 60, 51, 61}));
    overlay_pointer_move(m, 10, 20);
    EXPECT_EQ(drag_box(m), (SelectionBox{10, 20, 50, 60}));
}

TEST(OverlayModel, LabelSitsAboveOrJustInside) {
    struct Case {
        int32_t top;
        int32_t box_top, box_bottom;
    } cases[] = {
        {10, 16, 38},                              // near the screen top: inside the selection
        {0, 6, 28},    {27, 33, 55}, {28, 2, 24},  // from 28 on there is room above
        {100, 74, 96},
    };
    for (const auto& c : cases) {
        // The label box is 108 wide (40 to 148) and 22 tall, with its text 10 right and 3 down.
        // From top 28 on it sits above the selection at top-26, so 28 gives 2..24. Below 28 it
        // sits inside at top+6, so 27 gives 33..55.
        const LabelPlacement l = label_placement(40, c.top);
        EXPECT_EQ(l.box, (SelectionBox{40, c.box_top, 148, c.box_bottom})) << "top " << c.top;
        EXPECT_EQ(l.text_x, 50);
        EXPECT_EQ(l.text_y, c.box_top + 3);
    }
}

TEST(OverlayModel, SizeLabelText) {
    EXPECT_EQ(size_label(12, 12), "12 x 12");
    EXPECT_EQ(size_label(1920, 1080), "1920 x 1080");
}

TEST(OverlayModel, DimHalvesEachChannelAndClearsTheTopByte) {
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {0x00FFFFFF, 0x007F7F7F}, {0xFF000000, 0x00000000},
        {0x00010101, 0x00000000},  // halves round down, nothing leaks into the next channel
        {0x00FF0000, 0x007F0000}, {0x000000FF, 0x0000007F},
        {0xAB3C7D02, 0x001E3E01},
    };
    // `out` is sized to the case count before dim_pixels writes into it.
    std::vector<uint32_t> in, out(std::size(cases));
    for (const auto& c : cases) in.push_back(c.in);
    dim_pixels(in, out);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i], cases[i].out) << std::hex << cases[i].in;
}

}  // namespace
}  // namespace zt
