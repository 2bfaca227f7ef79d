/*
 * Hides the main window, grabs or selects, hands the result over, then shows and repaints the
 * window. The hotkey and page variants differ in the wait, in whether the window is hidden only
 * when visible, and in what follows a failure or cancel.
 */
#include "capture/screenshot_flow.h"

#include <chrono>

#include "capture/screen_grabber.h"
#include "platform/api/main_window.h"

namespace zt {
namespace {

using std::chrono::milliseconds;

// The wait runs only when the window was visible, so a hidden window costs no delay.
void hide_if_visible(milliseconds settle) {
    if (!platform::main_window_visible()) return;
    platform::hide_main_window();
    std::this_thread::sleep_for(settle);
}

void bring_back() {
    platform::show_main_window();
    platform::request_repaint();
}

AreaOverlayHooks selection_hooks(std::function<void(AreaSelection)> deliver, bool show_on_cancel) {
    AreaOverlayHooks hooks;
    // The overlay waits for the window to leave the screen before it freezes the picture.
    hooks.main_window = platform::MainWindowAtFreeze::Hide;
    // The selection is delivered before the window comes back.
    hooks.on_selected = [deliver = std::move(deliver)](AreaSelection s) {
        deliver(std::move(s));
        bring_back();
    };
    // Without show_on_cancel no cancel hook is set, and the window stays hidden.
    if (show_on_cancel) hooks.on_cancelled = bring_back;
    return hooks;
}

}  // namespace

void full_screenshot_for_hotkey(const std::function<void(CapturedImage)>& deliver) {
    hide_if_visible(milliseconds(75));
    auto image = grab_full_screen();
    if (!image) return;  // by design: a hotkey grab fails silently and the window stays hidden
    deliver(std::move(*image));
    bring_back();
}

void full_screenshot_for_page(const std::function<void(Result<CapturedImage>)>& done) {
    platform::hide_main_window();
    std::this_thread::sleep_for(milliseconds(120));
    auto image = grab_full_screen();
    // The window is shown again before `done`, whether or not the grab succeeded.
    bring_back();
    done(std::move(image));
}

void area_selection_for_hotkey(bool video_mode, std::function<void(AreaSelection)> deliver, std::stop_token stop) {
    run_area_overlay(video_mode, selection_hooks(std::move(deliver), false), std::move(stop));
}

void area_selection_for_page(bool video_mode, std::function<void(AreaSelection)> deliver, std::stop_token stop) {
    run_area_overlay(video_mode, selection_hooks(std::move(deliver), true), std::move(stop));
}

std::jthread start_full_screenshot_for_page(std::function<void(Result<CapturedImage>)> done) {
    // The returned jthread joins when destroyed.
    return std::jthread([done = std::move(done)] { full_screenshot_for_page(done); });
}

}  // namespace zt
