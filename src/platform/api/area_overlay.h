#pragma once
// A full-screen window over the primary monitor for picking an area: it shows frames
// painted in memory by the caller and hands pointer and key input back. The selection
// rules live with the caller; this is only the window.
#include <cstdint>
#include <functional>
#include <span>

#include "common/error.h"

namespace zt::platform {

struct OverlayInput {
    enum class Kind { PointerMove, LeftPress, LeftRelease, RightPress, Escape };
    Kind kind = Kind::PointerMove;
    int32_t x = 0;  // window pixels, the window's (0, 0) being the monitor's top-left
    int32_t y = 0;
};

enum class OverlayReply { Continue, Repaint, Close };

struct OverlayWindowParams {
    uint32_t width = 1;
    uint32_t height = 1;
    // Paints a whole frame: width × height pixels 0xXXRRGGBB, rows top-down.
    std::function<void(std::span<uint32_t>)> paint;
    std::function<OverlayReply(const OverlayInput&)> on_input;
};

// Runs the window on the calling thread, with pointer and keyboard grabbed, until
// on_input answers Close. Fails when the window cannot be set up or the display goes away.
Result<> run_overlay_window(const OverlayWindowParams& params);

}  // namespace zt::platform
