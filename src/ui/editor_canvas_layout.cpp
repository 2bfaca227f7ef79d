#include "ui/editor_canvas_layout.h"

#include <algorithm>
#include <cmath>

namespace zt::ui {

float canvas_scale(float available_width, float available_height, uint32_t image_width, uint32_t image_height) {
    // fmin and fmax skip a NaN operand: one NaN ratio leaves the other, two give 1.
    const float fit = std::fmin(available_width / static_cast<float>(image_width),
                                available_height / static_cast<float>(image_height));
    return std::fmax(std::fmin(fit, 1.0f), kMinCanvasScale);
}

Pos screen_to_image(Pos screen, const CanvasTransform& t, uint32_t image_width, uint32_t image_height) {
    const float x = (screen.x - t.origin.x) / t.scale;
    const float y = (screen.y - t.origin.y) / t.scale;
    // fmax/fmin drop a NaN in favour of the bound.
    return {std::fmin(std::fmax(x, 0.0f), static_cast<float>(image_width)),
            std::fmin(std::fmax(y, 0.0f), static_cast<float>(image_height))};
}

PointerStep route_pointer(const PointerInput& in) {
    if (in.drag_started) return in.pointer_known ? PointerStep::BeginDrag : PointerStep::None;
    if (in.dragging) return in.pointer_known ? PointerStep::UpdateDrag : PointerStep::None;
    if (in.drag_stopped) return PointerStep::EndDrag;
    if (in.clicked && in.pointer_known) return PointerStep::Click;
    return PointerStep::None;
}

}  // namespace zt::ui
