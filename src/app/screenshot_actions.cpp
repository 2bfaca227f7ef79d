/*
 * Screenshots started from the pages run on the worker that state.page_work owns and report back
 * only through shared queues. A full-screen grab pushes its Result into page_screenshots and asks
 * for a repaint. An area selection pushes a frame event. handle_page_screenshots then drains the
 * grab queue on the frame loop.
 */
#include "app/screenshot_actions.h"

#include <fmt/format.h>

#include <system_error>

#include "app/editor_actions.h"
#include "capture/screenshot_flow.h"
#include "common/logging.h"
#include "platform/api/main_window.h"

namespace zt {
namespace {

template <typename Fn>
void start_page_work(AppState& state, Fn fn) {
    // A std::system_error from starting the worker is only logged, so the request ends with no
    // status and no result.
    try {
        state.page_work.start(std::move(fn));
    } catch (const std::system_error& e) {
        log::warn("Zorvik_Tavolin::app", "Cannot start a page's screenshot", {{"error", e.what()}});
    }
}

}  // namespace

void start_page_screenshot(AppState& state) {
    // Only the shared queue is captured, so the worker never touches AppState.
    start_page_work(state, [results = state.page_screenshots](std::stop_token) {
        full_screenshot_for_page([&](Result<CapturedImage> r) {
            results->push(std::move(r));
            platform::request_repaint();
        });
    });
}

void start_page_area_selection(AppState& state, SelectionUse use) {
    start_page_work(state, [events = state.frame_events, use](std::stop_token stop) {
        area_selection_for_page(
            use == SelectionUse::Video,
            [&](AreaSelection selection) {
                if (use == SelectionUse::Video) {
                    events->push(VideoAreaSelected{selection.rect});
                } else {
                    events->push(ScreenshotCaptured{std::move(selection.image)});
                }
            },
            std::move(stop));
    });
}

void handle_page_screenshots(AppState& state) {
    for (auto& r : state.page_screenshots->take_all()) {
        if (r) {
            open_screenshot(state, std::move(*r), kPageScreenshotReadyStatus);
        } else {
            // On a failed grab the main window is shown again before the error status is set.
            platform::show_main_window();
            set_status(state, StatusKind::Error, fmt::format("Ошибка захвата экрана: {}", r.error().message()));
        }
    }
}

}  // namespace zt
