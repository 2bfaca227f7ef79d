/*
 * Checks paint_overlay_frame by building an OverlayModel with make_overlay_model and the overlay_*
 * input calls, painting it over a bright source picture, and comparing output pixels exactly
 * against that picture, its dim_pixels copy, the accent colour or kLabelBackground. Screen owns
 * the source, dimmed and output buffers, and each paint rewrites the output buffer. The cases
 * cover the idle crosshair in both modes, clamping at the far edge, a dragged selection with its
 * outline and size label, and the label text itself.
 */
#include "capture/overlay_painter.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

constexpr int32_t W = 320;
constexpr int32_t H = 200;

// A small screen whose bright and dim pictures differ everywhere.
struct Screen {
    std::vector<uint32_t> bright = std::vector<uint32_t>(W * H);
    std::vector<uint32_t> dim = std::vector<uint32_t>(W * H);
    std::vector<uint32_t> frame = std::vector<uint32_t>(W * H);
    // Each pixel adds x & 7 to the red byte and y & 7 to the green byte of a fixed base, so x = 9,
    // y = 2 gives 0x406080 + 0x10000 + 0x200; the dim copy is made from this by the same
    // dim_pixels the checks rely on.
    Screen() {
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) bright[y * W + x] = 0x406080u + ((x & 7) << 16) + ((y & 7) << 8);
        dim_pixels(bright, dim);
    }
    // Only the bright picture is passed in, so any pixel that matches the dim copy must have been
    // dimmed by the painter itself.
    void paint(const OverlayModel& m) { paint_overlay_frame(m, {bright, W, H}, {frame, W, H}); }
    uint32_t at(int32_t x, int32_t y) const { return frame[y * W + x]; }
    // These are exact matches, and because the two pictures differ at every pixel, a painted pixel
    // can pass at most one of the two checks.
    bool is_dim(int32_t x, int32_t y) const { return at(x, y) == dim[y * W + x]; }
    bool is_bright(int32_t x, int32_t y) const { return at(x, y) == bright[y * W + x]; }
};

// Both modes are tried because the accent colour depends on the video flag. With no press, the
// pointer at (70, 30) gives one full-width row and one full-height column in the accent colour.
TEST(OverlayPainter, IdleShowsDimPictureAndCrosshair) {
    for (bool video : {false, true}) {
        Screen s;
        OverlayModel m = make_overlay_model(W, H, video);
        overlay_pointer_move(m, 70, 30);
        s.paint(m);
        const uint32_t accent = video ? 0xFF5C5Cu : 0x00D0FFu;
        for (int32_t x = 0; x < W; ++x) ASSERT_EQ(s.at(x, 30), accent) << x;
        for (int32_t y = 0; y < H; ++y) ASSERT_EQ(s.at(70, y), accent) << y;
        // The diagonal neighbours stay dim, so each crosshair line is one pixel thick and the rest
        // of the idle screen is the dimmed picture.
        EXPECT_TRUE(s.is_dim(69, 29));
        EXPECT_TRUE(s.is_dim(71, 31));
        EXPECT_TRUE(s.is_dim(W - 1, H - 1));
    }
}

TEST(OverlayPainter, CrosshairAtTheFarEdgeStaysInsideTheFrame) {
    Screen s;
    OverlayModel m = make_overlay_model(W, H, false);
    overlay_pointer_move(m, W + 50, H + 50);  // clamped to width/height: the lines fall just outside
    s.paint(m);
    // If the clamp stopped at W - 1 and H - 1 instead, both lines would cross this corner pixel.
    EXPECT_TRUE(s.is_dim(W - 1, H - 1));
}

TEST(OverlayPainter, DragShowsBrightSelectionOutlineAndLabel) {
    Screen s;
    OverlayModel m = make_overlay_model(W, H, false);
    overlay_left_press(m, 200, 150);
    // The box is normalised from the press and the current pointer, so a drag up and left still
    // gives the corners (60, 80) and (200, 150).
    overlay_pointer_move(m, 60, 80);  // dragged up and left: box 60,80 .. 200,150
    s.paint(m);
    const uint32_t accent = 0x00D0FFu;
    // Inside, clear of the outline and the label: the frozen picture at full brightness.
    for (int32_t y = 82; y < 148; ++y)
        for (int32_t x = 170; x < 198; ++x) ASSERT_TRUE(s.is_bright(x, y)) << x << "," << y;
    // A 2-pixel outline on each edge.
    for (int32_t x : {59, 60, 199, 200}) EXPECT_EQ(s.at(x, 120), accent) << "column " << x;
    // The outline is two pixels thick and straddles each edge, one pixel outside and one on it:
    // columns 59 and 60 at the left edge, 199 and 200 at the right.
    for (int32_t y : {79, 80, 149, 150}) EXPECT_EQ(s.at(120, y), accent) << "row " << y;
    // Columns 57 and 202 lie past the outline band, so outside the selection the picture is still
    // dimmed.
    EXPECT_TRUE(s.is_dim(57, 120));
    EXPECT_TRUE(s.is_dim(202, 120));
    // The label above the selection: 108 × 22 at (60, 54), background plus accent text only.
    int32_t min_x = W, max_x = -1, min_y = H, max_y = -1, text = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (s.at(x, y) == kLabelBackground) {
                min_x = std::min(min_x, x), max_x = std::max(max_x, x);
                min_y = std::min(min_y, y), max_y = std::max(max_y, y);
            }
    EXPECT_EQ(min_x, 60);
    EXPECT_EQ(max_x, 60 + 108 - 1);
    // The label spans rows 54 to 75, so its bottom row sits clear of the outer outline row 79.
    EXPECT_EQ(min_y, 54);
    EXPECT_EQ(max_y, 54 + 22 - 1);
    // Every pixel inside the label box is either background or accent, so no part of the picture
    // shows through the label.
    for (int32_t y = 54; y < 76; ++y)
        for (int32_t x = 60; x < 168; ++x) {
            ASSERT_TRUE(s.at(x, y) == kLabelBackground || s.at(x, y) == accent) << x << "," << y;
            text += s.at(x, y) == accent;
        }
    EXPECT_GT(text, 100) << "the size text is drawn";
}

TEST(OverlayPainter, LabelTextCarriesTheSize) {
    // Different sizes must paint different text; equal sizes the same.
    auto text_pixels = [](int32_t w) {
        Screen s;
        OverlayModel m = make_overlay_model(W, H, true);
        overlay_left_press(m, 10, 100);
        overlay_pointer_move(m, 10 + w, 160);
        s.paint(m);
        std::vector<bool> mask;
        for (int32_t y = 74; y < 96; ++y)
            for (int32_t x = 10; x < 118; ++x) mask.push_back(s.at(x, y) == 0xFF5C5Cu);
        return mask;
    };
    EXPECT_EQ(text_pixels(123), text_pixels(123));
    // A width of 123 and a width of 128 must give different masks, so the drawn text depends on
    // the selection size. The same width twice must give identical masks.
    EXPECT_NE(text_pixels(123), text_pixels(128));
}

TEST(OverlayPainter, LabelTextFitsTheBoxForFourDigitSizes) {
    std::vector<uint32_t> px(400 * 40, 0);
    // draw_label_text returns the drawn width. The widest digits at scale 1, plus 10, must stay
    // within the 108-pixel label.
    const int32_t drawn = draw_label_text({px, 400, 40}, 0, 0, "8888 x 8888", 1);
    EXPECT_LE(10 + drawn, 108);
}

}  // namespace
}  // namespace zt
