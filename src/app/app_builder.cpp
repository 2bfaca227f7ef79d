#include "app/app_builder.h"

#include "app/config_store.h"
#include "app/model_check.h"
#include "common/logging.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace zt {

std::unique_ptr<AppState> build_app_state(FrameEvents frame_events) {
    ui::load_fonts();
    ui::apply_theme();
    AppConfig config = load_config();

    // Noise-suppressor warm-up starts here when ai_denoise_mic is on (denoiser not built yet).

    // Hardware detection runs here and gives the recommended model (not built yet).
    const std::optional<std::string> recommended_model;

    config.selected_model = check_model_file(config.models_dir, config.selected_model, recommended_model);

    auto state = std::make_unique<AppState>(std::move(config), make_channel<WorkerMessage>(), std::move(frame_events));

    // Tray icon and menu go here (failure leaves the program without a tray).
    // Global hotkeys are registered here (a failing hotkey is skipped).
    // The hotkey and tray dispatcher thread starts here (failure to start it is fatal).

    // Live-transcription slots, page, meters and server state start at their defaults.
    set_status(*state, StatusKind::Info, std::string(kInitialStatus));
    return state;
}

}  // namespace zt
