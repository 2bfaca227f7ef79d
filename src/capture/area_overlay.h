#pragma once
// Picking an area of the primary monitor over a frozen, dimmed picture of it.
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

#include "common/image.h"
#include "platform/api/area_overlay.h"

namespace zt {

struct AreaSelection {
    CapturedImage image;  // cut from the picture frozen when the overlay opened
    CaptureRect rect;
};

// Blocks until the user accepts a drag or cancels (Escape, right button, a drag under 12
// pixels either way). Nothing on cancel or on any failure, the display going away included.
// With Hide, a visible main window is taken off the screen before the picture freezes.
// A stop request closes the overlay as a cancel does.
std::optional<AreaSelection> run_area_overlay(
    bool video_mode, platform::MainWindowAtFreeze main_window = platform::MainWindowAtFreeze::Leave,
    std::stop_token stop = {});

// Gets the next overlay ready ahead of the first press (connection, window, buffers).
void prepare_area_overlay();

// What a starter does around the overlay; each hook may be empty.
struct AreaOverlayHooks {
    std::function<void()> before;
    platform::MainWindowAtFreeze main_window = platform::MainWindowAtFreeze::Leave;
    std::function<void(AreaSelection)> on_selected;
    std::function<void()> on_cancelled;
};

// The overlay between its hooks on the calling thread. After a stop request neither
// on_selected nor on_cancelled runs: the owner is going away.
void run_area_overlay(bool video_mode, const AreaOverlayHooks& hooks, std::stop_token stop);

// The same on a thread of its own, which ends with the user's choice; the caller keeps
// the thread (joined when it goes out of scope, never stopped early).
std::jthread start_area_overlay(bool video_mode, AreaOverlayHooks hooks);

}  // namespace zt
