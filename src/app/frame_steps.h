#pragma once
// The toolkit-free work of every frame, in the order the frame loop runs it:
// worker messages, frame events, capture errors, meters, repaint cadence.
#include <chrono>

#include "app/app_state.h"

namespace zt {

inline constexpr std::chrono::milliseconds kLiveRepaint{33};
inline constexpr std::chrono::milliseconds kIdleRepaint{250};

inline constexpr std::string_view kScreenshotReadyStatus = "Скриншот готов — отредактируйте или загрузите на сервер.";

// Drains the worker channel without waiting; messages are handled in arrival order.
void handle_worker_messages(AppState& state);
// One message: an upload's link and history entry, a health check's state, a speed test's result.
void handle_worker_message(AppState& state, WorkerMessage msg);
// Moves every queued event out at once, then handles them in queue order.
void handle_frame_events(AppState& state);
void handle_frame_event(AppState& state, FrameEvent event);
// At most one capture error per frame, the microphone's first.
void show_capture_errors(AppState& state);
void update_meters(AppState& state);
// 33 ms while something on screen changes by itself, else 250 ms.
std::chrono::milliseconds repaint_interval(const AppState& state);

}  // namespace zt
