#pragma once
// The GUI thread's loop: one frame per wake-up until the user exits.
#include "app/app_state.h"
#include "platform/api/main_window.h"

namespace zt {

// Expects the ImGui context with its GLFW and OpenGL back ends set up on `window`.
void run_frame_loop(AppState& state, platform::MainWindow& window);

}  // namespace zt
