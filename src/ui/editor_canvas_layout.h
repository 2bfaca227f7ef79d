#pragma once
// The editor canvas's arithmetic, apart from the toolkit: how large the picture
// is shown, where a pointer lands on it, and which gesture step a frame's
// pointer state stands for.
#include <cstdint>

#include "editor/canvas_shapes.h"

namespace zt::ui {

inline constexpr float kMinCanvasScale = 0.05f;

// Fits the picture into the available area, never enlarging it and never below
// 0.05 (a very long picture then overflows the area). A ratio that is not a
// number (nothing available, an empty picture) counts as 1.
float canvas_scale(float available_width, float available_height, uint32_t image_width, uint32_t image_height);

// A screen position as an image point, clamped to 0..width and 0..height.
Pos screen_to_image(Pos screen, const CanvasTransform& transform, uint32_t image_width, uint32_t image_height);

// What the pointer did to the canvas in one frame.
struct PointerInput {
    bool drag_started = false;
    bool dragging = false;
    bool drag_stopped = false;
    bool clicked = false;  // primary button, without a drag
    bool pointer_known = false;
};

enum class PointerStep { None, BeginDrag, UpdateDrag, EndDrag, Click };

// Only the first of these that holds is acted on: a drag starting, a drag going
// on, a drag ending, a click. Starting, going on and clicking need the pointer's
// position; ending does not.
PointerStep route_pointer(const PointerInput& input);

}  // namespace zt::ui
