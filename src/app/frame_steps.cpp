/*
 * Routes what reaches the GUI thread into AppState. Worker messages are dispatched by type through
 * overloads of handle, and frame events through a visitor of lambdas. Both queues are drained in
 * full on each pass. After that it polls the save and page dialogs, shows at most one capture
 * error, smooths the level meters and picks how long the loop may sleep. Every function here
 * changes the shared AppState and is called by the frame loop.
 */
#include "app/frame_steps.h"

#include "app/editor_actions.h"
#include "app/recording_session.h"
#include "app/page_actions.h"
#include "app/screenshot_actions.h"
#include "app/upload_flow.h"
#include "common/logging.h"
#include "platform/api/main_window.h"

namespace zt {
namespace {

// Merges several lambdas into one callable, so std::visit picks the lambda whose parameter matches
// the active alternative; an alternative with no lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

constexpr std::string_view kTarget = "Zorvik_Tavolin::app";

void handle(AppState& state, ScreenshotUploaded msg) { handle_screenshot_uploaded(state, std::move(msg)); }
void handle(AppState& state, VideoUploaded msg) { handle_video_uploaded(state, std::move(msg)); }

// The text is copied into the server state before it is moved into the status line; in the other
// order the server state would get a moved-from string.
void handle(AppState& state, HealthChecked msg) {
    if (msg.result) {
        state.server = ServerConnected{*msg.result};
        set_status(state, StatusKind::Success, std::move(*msg.result));
    } else {
        state.server = ServerFailed{msg.result.error()};
        set_status(state, StatusKind::Error, std::move(msg.result.error()));
    }
}

void handle(AppState& state, BenchmarkFinished msg) {
    // Clears busy so repaint_interval can drop back to the idle cadence once nothing else is live.
    state.busy = false;
    set_status(state, msg.success ? StatusKind::Success : StatusKind::Error, std::move(msg.text));
    state.benchmark = std::move(msg.result);
}

}  // namespace

void handle_worker_message(AppState& state, WorkerMessage msg) {
    // Each WorkerMessage alternative needs a handle overload above; a new message type without one
    // does not compile.
    std::visit([&](auto&& m) { handle(state, std::move(m)); }, std::move(msg));
}

void handle_worker_messages(AppState& state) {
    while (auto msg = state.worker_receiver.try_recv()) handle_worker_message(state, std::move(*msg));
}

void handle_frame_event(AppState& state, FrameEvent event) {
    std::visit(Overloaded{
                   [&](ScreenshotCaptured& e) { open_screenshot(state, std::move(e.image), kScreenshotReadyStatus); },
                   [&](VideoAreaSelected& e) { start_video_recording(state, e.rect); },
                   [&](VideoFullToggle&) {
                       // One hotkey both starts and stops: a running recording is stopped,
                       // otherwise a full-screen one begins.
                       if (state.recording)
                           stop_session(state);
                       else
                           start_video_recording(state, full_screen_recording_rect());
                   },
                   [&](TranscribeToggle&) { toggle_transcription(state); },
                   [&](StopRecording&) { stop_session(state); },
                   [](ShowMainWindow&) { platform::show_main_window(); },
                   [&](ExitApp&) {
                       log::info(kTarget, "Exit requested");
                       // A running recording is closed first, so its file is complete.
                       stop_session(state);
                       // The loop breaks only after this pass's remaining steps, so later events
                       // in the same batch are still handled.
                       state.quitting = true;
                   },
               },
               event);
}

void handle_frame_events(AppState& state) {
    for (auto& event : state.frame_events->take_all()) handle_frame_event(state, std::move(event));
    state.retired_texture.reset();  // the frame that drew it has been shown
    // Results the pages started, from their own threads or the GTK thread.
    handle_page_screenshots(state);
    poll_save_dialog(state);
    poll_page_dialogs(state);
}

void show_capture_errors(AppState& state) {
    // During a recording too: a dead microphone must not record silence while the
    // status line says all is well. Then the encoders' failures ("Видео: ...").
    std::optional<std::string> text;
    // Transcription is checked before recording, so while a transcription exists the recording's
    // error cells are not read in this pass.
    if (state.transcription) {
        text = state.transcription->mic_error->take();
        if (!text) text = state.transcription->sys_error->take();
    } else if (state.recording) {
        text = state.recording->mic_error->take();
        if (!text) text = state.recording->sys_error->take();
        if (!text) text = state.recording->encoder_error->take();
    }
    if (text) set_status(state, StatusKind::Error, std::move(*text));
}

void update_meters(AppState& state) {
    const LevelMeters* levels = state.recording       ? state.recording->levels.get()
                                : state.transcription ? state.transcription->levels.get()
                                                      : nullptr;
    // Levels are stored as integers in thousandths: a stored 500 becomes 0.5.
    const float mic = levels ? static_cast<float>(levels->mic.load()) / 1000.0f : 0.0f;
    const float sys = levels ? static_cast<float>(levels->sys.load()) / 1000.0f : 0.0f;
    // Exponential smoothing: from 0 with a steady input of 1.0 the meter shows 0.28, then 0.4816,
    // so it rises over several frames and falls back towards 0 gradually once no session supplies
    // levels.
    state.mic_level = 0.72f * state.mic_level + 0.28f * mic;
    state.sys_level = 0.72f * state.sys_level + 0.28f * sys;
}

std::chrono::milliseconds repaint_interval(const AppState& state) {
    // A server check in progress or a set models->active flag also counts as live, so their
    // on-screen state keeps being redrawn.
    const bool live = state.recording || state.transcription || state.busy ||
                      std::holds_alternative<ServerChecking>(state.server) || state.models->active.load();
    return live ? kLiveRepaint : kIdleRepaint;
}

}  // namespace zt
