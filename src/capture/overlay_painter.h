#pragma once
// Paints one overlay frame into a memory buffer; the window shows it with a single blit.
#include <cstdint>
#include <span>
#include <string_view>

#include "capture/overlay_model.h"

namespace zt {

// A width × height buffer of 0xXXRRGGBB pixels, rows top-down.
struct PixelView {
    std::span<uint32_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
};
struct ConstPixelView {
    std::span<const uint32_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
};

// The dimmed picture, then the crosshair (idle) or the bright selection with its 2-pixel
// outline and the size label (dragging). `bright` has the frame's size. The dimming is
// done here, frame by frame, in the pass that fills the frame anyway: a dimmed copy made
// at the freeze would put another pass over the whole screen before the first frame.
void paint_overlay_frame(const OverlayModel& m, ConstPixelView bright, PixelView frame);

// Clipped primitives the frame is made of.
void fill_box(PixelView frame, SelectionBox box, uint32_t color);
// Digits, blanks and a small x in the overlay's built-in bitmap font; returns the width drawn.
int32_t draw_label_text(PixelView frame, int32_t x, int32_t y, std::string_view text, uint32_t color);

}  // namespace zt
