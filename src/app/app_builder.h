#pragma once
// Builds the application state once, on the GUI thread (fonts and theme need the
// current ImGui context), in two steps around the first frame.
#include <memory>

#include "app/app_state.h"
#include "common/error.h"

namespace zt {

// `frame_events` exists earlier, so that signals caught during start-up are not lost.
// Only what the first frame needs: theme and settings (the fonts are built
// before, while the window opens).
std::unique_ptr<AppState> build_app_state(FrameEvents frame_events);

// The rest, after the first frame: denoiser warm-up, hardware detection, the model
// check, tray, hotkeys and their dispatcher, in that order. Fails only when a thread
// it needs cannot be started.
Result<> finish_app_state(AppState& state);

}  // namespace zt
