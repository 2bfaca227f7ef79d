#pragma once
// A full-screen window over the primary monitor for picking an area: it freezes the
// monitor's picture as it shows, shows frames painted in memory by the caller and hands
// pointer and key input back. The selection rules live with the caller; this is only
// the window.
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>

#include "common/error.h"

namespace zt::platform {

struct OverlayInput {
    enum class Kind { PointerMove, LeftPress, LeftRelease, RightPress, Escape };
    Kind kind = Kind::PointerMove;
    int32_t x = 0;  // window pixels, the window's (0, 0) being the monitor's top-left
    int32_t y = 0;
};

enum class OverlayReply { Continue, Repaint, Close };

// The primary monitor as it was just before the window showed: width × height pixels
// 0xXXRRGGBB, rows top-down.
struct FrozenPicture {
    std::span<const uint32_t> pixels;
    uint32_t width = 1;
    uint32_t height = 1;
};

// Whether this program's own main window is taken off the screen before the picture
// freezes (the window must not be in it).
enum class MainWindowAtFreeze { Leave, Hide };

struct OverlayWindowParams {
    MainWindowAtFreeze main_window = MainWindowAtFreeze::Leave;
    // Called once, before the first paint; the picture stays valid until
    // run_overlay_window returns, so a result cut from it is cut in on_input.
    std::function<void(FrozenPicture)> frozen;
    // Paints a whole frame of the frozen picture's size, pixels as in FrozenPicture.
    std::function<void(std::span<uint32_t>)> paint;
    std::function<OverlayReply(const OverlayInput&)> on_input;
    // Closes the window as a cancel would once a stop is requested (the program ending).
    std::stop_token stop;
};

// Runs the window on the calling thread, with pointer and keyboard grabbed, until
// on_input answers Close or a stop is requested. Fails when the window cannot be
// set up or the display goes away.
Result<> run_overlay_window(const OverlayWindowParams& params);

// Opens what the next overlay needs ahead of time (the Linux back end keeps its
// display connection and its window between overlays), so that a hotkey press only
// has to show it. Failures are left for the overlay itself to report.
void prepare_overlay_window();

}  // namespace zt::platform
