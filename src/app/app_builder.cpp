#include "app/app_builder.h"

#include "app/config_store.h"
#include "capture/area_overlay.h"
#include "app/hotkeys.h"
#include "app/tray_icon.h"
#include "app/model_check.h"
#include "audio/denoiser_model.h"
#include "common/logging.h"
#include "stt/hardware.h"
#include "ui/theme.h"

namespace zt {

std::unique_ptr<AppState> build_app_state(FrameEvents frame_events) {
    ui::apply_theme();
    auto state = std::make_unique<AppState>(load_config(), make_channel<WorkerMessage>(), std::move(frame_events));
    // Live-transcription slots, page, meters and server state start at their defaults.
    set_status(*state, StatusKind::Info, std::string(kInitialStatus));
    return state;
}

Result<> finish_app_state(AppState& state) {
    if (state.config.ai_denoise_mic) warm_up_denoiser();  // returns at once
    state.hardware = detect_hardware();
    state.config.selected_model =
        check_model_file(state.config.models_dir, state.config.selected_model, state.hardware.recommended_model);

    state.tray = create_tray_icon();
    register_initial_hotkeys(state);
    auto dispatcher = DispatcherThread::start({
        .menu_ids = kTrayMenuIds,
        .frame_events = state.frame_events,
        .table = state.hotkeys.table,
    });
    if (!dispatcher) return std::unexpected(std::move(dispatcher.error()));
    state.dispatcher = std::move(*dispatcher);
    // The area overlay's connection and window wait ready, so a press only shows them.
    prepare_area_overlay();
    return {};
}

}  // namespace zt
