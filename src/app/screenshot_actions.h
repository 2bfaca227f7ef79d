#pragma once
// Screenshots started from the pages: the home page's full-screen grab and the
// area selections of the home page and the editor's empty page. Each comes
// back to the frame loop.
#include "app/app_state.h"

namespace zt {

inline constexpr std::string_view kPageScreenshotReadyStatus =
    "Скриншот экрана готов — отредактируйте или загрузите на сервер.";

// Each runs on a thread `page_work` owns: the program's end closes an open overlay
// and waits for them.

// Hides the window, grabs the primary screen, shows the window again; the
// outcome arrives through `page_screenshots`.
void start_page_screenshot(AppState& state);

enum class SelectionUse : std::uint8_t { Screenshot, Video };
// The area overlay; a selection arrives as ScreenshotCaptured, or as
// VideoAreaSelected for a recording.
void start_page_area_selection(AppState& state, SelectionUse use = SelectionUse::Screenshot);

// Opens the editor on a page grab, or shows its error.
void handle_page_screenshots(AppState& state);

}  // namespace zt
