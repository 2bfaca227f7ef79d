#pragma once
// The settings page: the storage-server block, recording and sound, hardware
// and recognition, model downloads, hotkeys, and the save button. Controls edit
// SettingsValues in place; anything that does work comes back as a request.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/recognition_settings.h"
#include "stt/hardware.h"

namespace zt::ui {

// The configuration values the page edits, copied in and out by the caller.
struct SettingsValues {
    std::string server_url;
    std::string api_key;
    bool auto_copy_link = true;
    std::uint32_t record_fps = 20;
    bool capture_microphone = true;
    bool ai_denoise_mic = true;
    float ai_denoise_strength = 0.75f;
    bool capture_system_audio = true;
    bool enable_live_transcription = true;
    bool multi_speaker_diarization = true;
    ComputePreference compute = ComputePreference::Auto;
    std::optional<std::uint32_t> selected_gpu_index;
    std::string selected_model;
    WhisperLanguage language = WhisperLanguage::Auto;
    // screenshot_area, screenshot_full, video_area, video_full, transcribe
    std::array<std::string, 5> hotkeys;
    std::uint8_t guide_variant = 0;  // not saved: 0 Debian/Ubuntu, 1 CentOS, 2 nginx
    bool guide_open = false;
};

enum class ServerCheck : std::uint8_t { NotChecked, Checking, Connected, Failed };

struct ModelRow {
    std::string_view file_name, label, size, description;
    bool present = false;
};

struct SettingsView {
    SettingsValues* values = nullptr;
    std::string_view videos_dir;
    ServerCheck server = ServerCheck::NotChecked;
    std::string_view server_text;                // connected or failed text
    const Result<std::string>* guide = nullptr;  // the commands or why they are withheld
    const HardwareInfo* hardware = nullptr;
    bool benchmark_busy = false;
    std::optional<std::string_view> benchmark_message;
    bool benchmark_success = false;
    std::span<const ModelRow> models;
    bool download_active = false;
    float download_fraction = 0;
    std::string_view download_status;
    bool denoiser_is_dpdfnet = false;  // which model the build embeds
};

struct SettingsResult {
    bool pick_folder = false;
    bool generate_key = false;
    bool check_connection = false;
    bool copy_guide = false;
    bool run_benchmark = false;
    std::optional<std::string> download;  // file name of the model to fetch
    bool apply_hotkeys = false;
    bool reset_hotkeys = false;
    bool save = false;
};

SettingsResult show_settings_page(const SettingsView& view);

// What the slider shows for a stored strength: whole percent, negatives 0.
int strength_percent(float strength);
// What the slider writes back: min(percent / 100, 1).
float strength_from_percent(int percent);

inline constexpr std::string_view kLocalTestUrl = "http://127.0.0.1:8080";

}  // namespace zt::ui
