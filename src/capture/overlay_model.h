#pragma once
// The area-selection overlay's rules as plain data: where the pointer is, what a drag
// selects, whether it is accepted, where the size label goes and how the picture is dimmed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zt {

// Edges in window pixels; right and bottom are exclusive.
struct SelectionBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    friend bool operator==(const SelectionBox&, const SelectionBox&) = default;
};

struct OverlayModel {
    int32_t width = 1;  // the primary monitor and the window, at least 1 each
    int32_t height = 1;
    int32_t x0 = 0;  // where the left button went down
    int32_t y0 = 0;
    int32_t x1 = 0;  // last pointer position, clamped to 0..width / 0..height
    int32_t y1 = 0;
    bool dragging = false;
    bool video_mode = false;
    std::optional<SelectionBox> result;
};

enum class OverlayStep { Continue, Close };

OverlayModel make_overlay_model(int32_t width, int32_t height, bool video_mode);

void overlay_pointer_move(OverlayModel& m, int32_t x, int32_t y);
void overlay_left_press(OverlayModel& m, int32_t x, int32_t y);
// Ends a drag: accepted or not, the overlay closes. Ignored unless dragging.
OverlayStep overlay_left_release(OverlayModel& m);
// Escape or the right button: no result.
OverlayStep overlay_cancel(OverlayModel& m);

// The rule for a finished drag: edges clamped to the window, at least 12 pixels each way.
std::optional<SelectionBox> accept_selection(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
                                             int32_t height);

// The rectangle shown while dragging (not clamped), each side at least 1.
SelectionBox drag_box(const OverlayModel& m);

// The size label: a 108 × 22 box just above the selection, or just inside its top edge when
// the selection starts within 28 pixels of the screen's top; the text starts 10 right, 3 down.
struct LabelPlacement {
    SelectionBox box;
    int32_t text_x = 0;
    int32_t text_y = 0;
};
LabelPlacement label_placement(int32_t left, int32_t top);
std::string size_label(int32_t w, int32_t h);  // "{w} x {h}"

// Pixels are 32-bit values 0xXXRRGGBB (the byte order of X and GDI frame buffers).
// Halves each colour channel, rounding down, and zeroes the top byte.
constexpr uint32_t dim_pixel(uint32_t v) { return (v >> 1) & 0x7F7F7Fu; }
void dim_pixels(std::span<const uint32_t> in, std::span<uint32_t> out);

constexpr uint32_t kShotAccent = 0x00D0FFu;       // (0, 208, 255)
constexpr uint32_t kVideoAccent = 0xFF5C5Cu;      // (255, 92, 92)
constexpr uint32_t kLabelBackground = 0x0E0E10u;  // (14, 14, 16)
constexpr uint32_t overlay_accent(bool video_mode) { return video_mode ? kVideoAccent : kShotAccent; }

}  // namespace zt
