#pragma once
// Step 8 of every frame: the top panel with the header, the bottom panel with
// the status line, and the central panel with the current page.
#include "app/app_state.h"

namespace zt {

void draw_main_view(AppState& state, double time_s);

// Pieces of the view, drawn inside the current ImGui window.
void draw_header(AppState& state, double time_s);
void draw_status_line(const AppState& state);

}  // namespace zt
