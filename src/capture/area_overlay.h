#pragma once
// Picking an area of the primary monitor over a frozen, dimmed picture of it.
#include <functional>
#include <optional>
#include <thread>

#include "capture/captured_image.h"

namespace zt {

struct AreaSelection {
    CapturedImage image;  // cut from the picture frozen when the overlay opened
    CaptureRect rect;
};

// Blocks until the user accepts a drag or cancels (Escape, right button, a drag under 12
// pixels either way). Nothing on cancel or on any failure, the display going away included.
std::optional<AreaSelection> run_area_overlay(bool video_mode);

// What a starter does around the overlay; each hook may be empty.
struct AreaOverlayHooks {
    std::function<void()> before;  // e.g. hide the main window and let it vanish from the screen
    std::function<void(AreaSelection)> on_selected;
    std::function<void()> on_cancelled;
};

// Runs the overlay on a thread of its own and calls the hooks there. The caller keeps the
// thread (joined when it goes out of scope) or detaches it.
std::jthread start_area_overlay(bool video_mode, AreaOverlayHooks hooks);

}  // namespace zt
