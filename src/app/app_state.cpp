/*
 * Builds AppState from the loaded config and splits the worker channel into the receiver and
 * sender it keeps.
 */
#include "app/app_state.h"

namespace zt {

AppState::AppState(AppConfig cfg, Channel<WorkerMessage> worker_channel, FrameEvents events)
    : config(std::move(cfg)),
      worker_receiver(std::move(worker_channel.receiver)),
      worker_sender(std::move(worker_channel.sender)),
      frame_events(std::move(events)) {}

void set_status(AppState& state, StatusKind kind, std::string text) {
    state.status = StatusLine{kind, std::move(text)};
}

}  // namespace zt
