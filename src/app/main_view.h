#pragma once
// Step 8 of every frame: the top panel with the header, the bottom panel with
// the status line, the central panel with the current page, and the
// finished-recording dialog over it.
#include "app/app_state.h"

namespace zt {

void draw_main_view(AppState& state, double time_s);

}  // namespace zt
