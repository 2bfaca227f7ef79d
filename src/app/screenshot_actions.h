#pragma once
// Screenshots started from the pages: the home page's full-screen grab and the
// area selection of the editor's empty page. Both run on threads of their own
// and come back to the frame loop.
#include "app/app_state.h"

namespace zt {

inline constexpr std::string_view kPageScreenshotReadyStatus =
    "Скриншот экрана готов — отредактируйте или загрузите на сервер.";

// Hides the window, grabs the primary screen, shows the window again; the
// outcome arrives through `page_screenshots`.
void start_page_screenshot(AppState& state);
// The area overlay in screenshot mode; a selection arrives as ScreenshotCaptured.
void start_page_area_selection(AppState& state);

// Opens the editor on a page grab, or shows its error.
void handle_page_screenshots(AppState& state);

}  // namespace zt
