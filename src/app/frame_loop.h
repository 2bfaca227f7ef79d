#pragma once
// The GUI thread's loop: one frame per wake-up until the user exits.
#include <functional>

#include "app/app_state.h"
#include "platform/api/main_window.h"

namespace zt {

// Expects the ImGui context with its GLFW and OpenGL back ends set up on `window`.
// `after_first_frame` runs once, right after the first frame is presented (or on
// the first pass when the window starts hidden): start-up work that need not
// delay the window.
void run_frame_loop(AppState& state, platform::MainWindow& window, std::function<void()> after_first_frame = {});

}  // namespace zt
