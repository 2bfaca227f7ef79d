/*
 * Holds the overlay's selection rules as plain functions over OverlayModel. A left press starts a
 * drag at the pointer, moves update the clamped pointer, and a release runs accept_selection to
 * set the result; drag_box and label_placement serve drawing.
 */
#include "capture/overlay_model.h"

#include <algorithm>
#include <fmt/format.h>

namespace zt {

OverlayModel make_overlay_model(int32_t width, int32_t height, bool video_mode) {
    OverlayModel m;
    // Sizes are at least 1, and the pointer starts at the centre.
    m.width = std::max(width, 1);
    m.height = std::max(height, 1);
    m.x1 = m.width / 2;
    m.y1 = m.height / 2;
    m.video_mode = video_mode;
    return m;
}

void overlay_pointer_move(OverlayModel& m, int32_t x, int32_t y) {
    // The upper bound is width itself, the exclusive edge, so a box can reach the last column.
    m.x1 = std::clamp(x, 0, m.width);
    m.y1 = std::clamp(y, 0, m.height);
}

void overlay_left_press(OverlayModel& m, int32_t x, int32_t y) {
    m.dragging = true;
    // The press position is not clamped; accept_selection clamps it on release.
    m.x0 = m.x1 = x;
    m.y0 = m.y1 = y;
}

OverlayStep overlay_left_release(OverlayModel& m) {
    if (!m.dragging) return OverlayStep::Continue;
    m.dragging = false;
    m.result = accept_selection(m.x0, m.y0, m.x1, m.y1, m.width, m.height);
    return OverlayStep::Close;
}

OverlayStep overlay_cancel(OverlayModel& m) {
    m.result.reset();
    m.dragging = false;
    return OverlayStep::Close;
}

std::optional<SelectionBox> accept_selection(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
                                             int32_t height) {
    SelectionBox box{std::clamp(std::min(x0, x1), 0, width), std::clamp(std::min(y0, y1), 0, height),
                     std::clamp(std::max(x0, x1), 0, width), std::clamp(std::max(y0, y1), 0, height)};
    // Above 11 means at least 12: left 100 to right 112 passes, to 111 fails.
    if (box.right - box.left > 11 && box.bottom - box.top > 11) return box;
    return std::nullopt;
}

SelectionBox drag_box(const OverlayModel& m) {
    SelectionBox box{std::min(m.x0, m.x1), std::min(m.y0, m.y1), std::max(m.x0, m.x1), std::max(m.y0, m.y1)};
    // A drag that has not moved yet is drawn as 1 × 1.
    box.right = std::max(box.right, box.left + 1);
    box.bottom = std::max(box.bottom, box.top + 1);
    return box;
}

LabelPlacement label_placement(int32_t left, int32_t top) {
    // Near the top the label moves inside: top 10 gives t = 42, box rows 16 to 38, text at row 19.
    const int32_t t = top < 28 ? top + 32 : top;
    return {SelectionBox{left, t - 26, left + 108, t - 4}, left + 10, t - 23};
}

std::string size_label(int32_t w, int32_t h) { return fmt::format("{} x {}", w, h); }

void dim_pixels(std::span<const uint32_t> in, std::span<uint32_t> out) {
    // Only the shorter span's length is processed.
    const size_t n = std::min(in.size(), out.size());
    for (size_t i = 0; i < n; ++i) out[i] = dim_pixel(in[i]);
}

}  // namespace zt
