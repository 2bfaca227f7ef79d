#pragma once
// The screenshot and area-selection flows around the main window: hide it so that it is
// not in the picture, grab or select, hand the result over, show the window again.
// `deliver` is where the caller pushes its frame event; it runs on the flow's thread.
#include <functional>
#include <stop_token>
#include <thread>

#include "capture/area_overlay.h"
#include "common/image.h"
#include "common/error.h"

namespace zt {

// Hotkey and tray, on the dispatcher's thread: hides a visible main window for 75 ms, grabs
// the primary screen; on success delivers the image and shows the window. A failure is
// dropped: no message, the window stays hidden.
void full_screenshot_for_hotkey(const std::function<void(CapturedImage)>& deliver);

// The home page card. The hide request is carried out by the GUI thread, so the flow runs on
// a thread of its own instead of blocking that one: hide, 120 ms, grab, show the window again
// whatever the outcome, then `done` with the image or the grab's error.
std::jthread start_full_screenshot_for_page(std::function<void(Result<CapturedImage>)> done);
// The same on the calling thread, for an owner that keeps its threads itself.
void full_screenshot_for_page(const std::function<void(Result<CapturedImage>)>& done);

// Area selection started by a hotkey or the tray, on the calling thread: a visible main
// window is hidden first and the picture freezes once it has left the screen; a selection
// is delivered and the window shown; a cancel leaves it hidden. A stop request closes the
// overlay; nothing is delivered after it.
void area_selection_for_hotkey(bool video_mode, std::function<void(AreaSelection)> deliver, std::stop_token stop);
// The same from a page button, except that a cancel shows the main window again.
void area_selection_for_page(bool video_mode, std::function<void(AreaSelection)> deliver, std::stop_token stop);

}  // namespace zt
