#include "app/screenshot_actions.h"

#include <fmt/format.h>

#include "app/editor_actions.h"
#include "capture/screenshot_flow.h"
#include "platform/api/main_window.h"

namespace zt {

void start_page_screenshot(AppState& state) {
    // Detached: the flow only touches what it holds, and the program may end
    // while it runs.
    start_full_screenshot_for_page([results = state.page_screenshots](Result<CapturedImage> r) {
        results->push(std::move(r));
        platform::request_repaint();
    }).detach();
}

void start_page_area_selection(AppState& state) {
    start_area_selection_for_page(false, [events = state.frame_events](AreaSelection selection) {
        events->push(ScreenshotCaptured{std::move(selection.image)});
    }).detach();
}

void handle_page_screenshots(AppState& state) {
    for (auto& r : state.page_screenshots->take_all()) {
        if (r) {
            open_screenshot(state, std::move(*r), kPageScreenshotReadyStatus);
        } else {
            platform::show_main_window();
            set_status(state, StatusKind::Error, fmt::format("Ошибка захвата экрана: {}", r.error().message()));
        }
    }
}

}  // namespace zt
