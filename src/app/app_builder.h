#pragma once
// Builds the application state once, on the GUI thread, before the first frame
// (fonts and theme need the current ImGui context).
#include <memory>

#include "app/app_state.h"
#include "common/error.h"

namespace zt {

// `frame_events` exists earlier, so that signals caught during start-up are not lost.
// Fails only when a thread it needs cannot be started.
Result<std::unique_ptr<AppState>> build_app_state(FrameEvents frame_events);

}  // namespace zt
