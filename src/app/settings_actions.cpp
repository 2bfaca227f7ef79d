// The settings page from the application's side: the configuration copied in
// and out around the page, and its buttons turned into work.
#include <fmt/format.h>

#include "app/config_store.h"
#include "app/health_check.h"
#include "app/hotkeys.h"
#include "app/page_actions.h"
#include "audio/denoiser_model.h"
#include "common/logging.h"
#include "common/path_text.h"
#include "platform/api/clipboard.h"
#include "platform/api/dialogs.h"
#include "storage/api_key.h"
#include "storage/deployment_guide.h"
#include "stt/benchmark.h"
#include "stt/model_catalog.h"
#include "ui/settings_page.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::app";

// Copies out of state.config what the page edits, plus the guide's variant and open flag from
// state.pages. The five hotkeys go into an array in the order screenshot area, screenshot full,
// video area, video full, transcribe, and store reads them back by that index.
ui::SettingsValues values_from(const AppState& state) {
    const AppConfig& c = state.config;
    ui::SettingsValues v;
    v.server_url = c.server_url;
    v.api_key = c.api_key;
    v.auto_copy_link = c.auto_copy_link;
    v.record_fps = c.record_fps;
    v.capture_microphone = c.capture_microphone;
    v.ai_denoise_mic = c.ai_denoise_mic;
    v.ai_denoise_strength = c.ai_denoise_strength;
    v.capture_system_audio = c.capture_system_audio;
    v.enable_live_transcription = c.enable_live_transcription;
    v.multi_speaker_diarization = c.multi_speaker_diarization;
    v.compute = c.compute_preference;
    v.selected_gpu_index = c.selected_gpu_index;
    v.selected_model = c.selected_model;
    v.language = c.whisper_language;
    v.hotkeys = {c.hotkeys.screenshot_area, c.hotkeys.screenshot_full, c.hotkeys.video_area, c.hotkeys.video_full,
                 c.hotkeys.transcribe};
    v.guide_variant = state.pages.guide_variant;
    v.guide_open = state.pages.guide_open;
    return v;
}

// The reverse of values_from, moving strings out of the page's copy. Indices 0..4 must keep
// values_from's order or two bindings would trade places. Only memory changes here; nothing
// reaches the disk until save_settings.
void store(AppState& state, ui::SettingsValues v) {
    AppConfig& c = state.config;
    c.server_url = std::move(v.server_url);
    c.api_key = std::move(v.api_key);
    c.auto_copy_link = v.auto_copy_link;
    c.record_fps = v.record_fps;
    c.capture_microphone = v.capture_microphone;
    c.ai_denoise_mic = v.ai_denoise_mic;
    c.ai_denoise_strength = v.ai_denoise_strength;
    c.capture_system_audio = v.capture_system_audio;
    c.enable_live_transcription = v.enable_live_transcription;
    c.multi_speaker_diarization = v.multi_speaker_diarization;
    c.compute_preference = v.compute;
    c.selected_gpu_index = v.selected_gpu_index;
    c.selected_model = std::move(v.selected_model);
    c.whisper_language = v.language;
    c.hotkeys.screenshot_area = std::move(v.hotkeys[0]);
    c.hotkeys.screenshot_full = std::move(v.hotkeys[1]);
    c.hotkeys.video_area = std::move(v.hotkeys[2]);
    c.hotkeys.video_full = std::move(v.hotkeys[3]);
    c.hotkeys.transcribe = std::move(v.hotkeys[4]);
    state.pages.guide_variant = v.guide_variant;
    state.pages.guide_open = v.guide_open;
}

// On failure the old key stays and the error goes to the log and the status line. A new key lives
// only in memory until the settings are saved.
void generate_key(AppState& state) {
    auto key = generate_api_key();
    if (!key) {
        log::warn(kTarget, "Cannot generate an API key", {{"error", key.error().chain()}});
        set_status(state, StatusKind::Error, fmt::format("Ошибка генерации ключа: {}", key.error().message()));
        return;
    }
    state.config.api_key = std::move(*key);
}

// The guide was built from the values at the start of this frame, before the page ran, so an edit
// made in this same frame is not yet in the copied text.
void copy_guide(AppState& state, const Result<std::string>& guide) {
    if (!guide) return;  // the button is disabled then
    if (auto r = platform::set_clipboard_text(*guide); !r) {
        log::warn(kTarget, "Guide copy failed", {{"error", r.error().chain()}});
        set_status(state, StatusKind::Error, fmt::format("Ошибка буфера: {}", r.error().message()));
        return;
    }
    set_status(state, StatusKind::Success, "Команды скопированы в буфер обмена.");
}

// state.busy is set here and nothing in this file clears it, so further presses are ignored until
// that flag is reset.
void run_speed_test(AppState& state) {
    if (state.busy) return;
    state.busy = true;
    std::optional<std::int32_t> gpu;
    // A GPU index is passed only when one is selected, narrowed to int32; otherwise gpu stays
    // empty.
    if (state.config.selected_gpu_index) gpu = static_cast<std::int32_t>(*state.config.selected_gpu_index);
    state.benchmark_thread = start_benchmark(state.config.models_dir / path_from_utf8(state.config.selected_model),
                                             state.config.compute_preference, gpu, state.hardware,
                                             [sender = state.worker_sender](BenchmarkResult r) {
                                                 std::string text = r.message;
                                                 const bool ok = r.success;
                                                 sender.send(BenchmarkFinished{std::move(text), ok, std::move(r)});
                                             });
}

void download(AppState& state, const std::string& file_name) {
    // A file name missing from the catalog is ignored silently.
    const auto model = model_by_file_name(file_name);
    if (!model) return;
    // An empty thread means one already runs: the one kept must not be replaced (joined) then.
    if (auto thread = start_model_download(state.config.models_dir, *model, state.models); thread.joinable()) {
        state.model_download = std::move(thread);
    }
}

void pick_videos_folder(AppState& state) {
    // A dialog still pending in pages.videos_folder blocks a second one. The new dialog's handle
    // is kept there for later frames, and it opens in the current videos folder when one is set.
    if (state.pages.videos_folder) return;
    platform::FolderDialogOptions options;
    options.title = std::string(kVideosFolderTitle);
    if (!state.config.save_videos_dir.empty()) options.folder = state.config.save_videos_dir;
    state.pages.videos_folder = platform::open_folder_dialog(std::move(options));
}

void save_settings(AppState& state) {
    // Hotkeys are applied before saving so their message can follow the success text. If saving
    // fails, that message is dropped and only the save error is shown, while what apply_hotkeys
    // did stays in effect.
    const std::string message = apply_hotkeys(state);
    if (auto saved = save_config(state.config); !saved) {
        log::warn(kTarget, "Cannot save the settings", {{"error", saved.error().chain()}});
        set_status(state, StatusKind::Error, fmt::format("Ошибка сохранения: {}", saved.error().message()));
        return;
    }
    set_status(state, StatusKind::Success, fmt::format("Настройки сохранены. {}", message));
}

// text is set only for Connected and Failed and views the string inside s, so it is valid only
// while state.server is unchanged. For Checking and NotChecked it is left as it was.
ui::ServerCheck server_check(const ServerState& s, std::string_view& text) {
    if (const auto* c = std::get_if<ServerConnected>(&s)) {
        text = c->text;
        return ui::ServerCheck::Connected;
    }
    if (const auto* f = std::get_if<ServerFailed>(&s)) {
        text = f->text;
        return ui::ServerCheck::Failed;
    }
    return std::holds_alternative<ServerChecking>(s) ? ui::ServerCheck::Checking : ui::ServerCheck::NotChecked;
}

}  // namespace

void draw_settings_page(AppState& state) {
    ui::SettingsValues values = values_from(state);
    // The stored variant is clamped before the cast: a stored 5 becomes min(5, 2) = 2, so any
    // value past the last guide shows the last one.
    const auto guide = guide_text(static_cast<GuideVariant>(std::min<std::uint8_t>(values.guide_variant, 2)),
                                  values.server_url, values.api_key);
    const std::vector<ModelInfo> catalog = model_catalog();
    std::vector<ui::ModelRow> models;
    // Each catalog model's presence is checked with model_present every time the page is drawn.
    for (const ModelInfo& m : catalog) {
        models.push_back({m.file_name, m.label, m.size, m.description, model_present(state.config.models_dir, m)});
    }
    const std::string videos_dir = utf8_from_path(state.config.save_videos_dir);
    const std::string download_status = state.models->status();

    ui::SettingsView view;
    view.values = &values;
    view.videos_dir = videos_dir;
    view.server = server_check(state.server, view.server_text);
    view.guide = &guide;
    view.hardware = &state.hardware;
    view.benchmark_busy = state.busy;
    if (state.benchmark) {
        view.benchmark_message = state.benchmark->message;
        view.benchmark_success = state.benchmark->success;
    }
    view.models = models;
    view.download_active = state.models->active.load();
    view.download_fraction = state.models->fraction();
    view.download_status = download_status;
    view.denoiser_is_dpdfnet = embedded_denoiser_is_dpdfnet();

    const ui::SettingsResult r = ui::show_settings_page(view);
    // Controls take effect in memory at once; the buttons below see the new values.
    store(state, std::move(values));
    // generate_key must follow store: store writes the page's api_key into the config, so a key
    // generated first would be overwritten. save comes last so it writes everything changed this
    // frame, a new key included.
    if (r.generate_key) generate_key(state);
    if (r.check_connection) start_health_check(state);
    if (r.copy_guide) copy_guide(state, guide);
    if (r.pick_folder) pick_videos_folder(state);
    if (r.run_benchmark) run_speed_test(state);
    if (r.download) download(state, *r.download);
    if (r.apply_hotkeys) apply_hotkeys_from_settings(state);
    if (r.reset_hotkeys) reset_hotkeys_to_defaults(state);
    if (r.save) save_settings(state);
}

}  // namespace zt
