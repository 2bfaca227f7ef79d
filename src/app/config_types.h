/*
 * Declares the records that config.toml maps onto, with AppConfig holding the settings, the hotkey
 * bindings and the history list. The in-class initializers are the fallbacks for keys missing from
 * the file, except the two folder paths, which default_config fills in.
 */
#pragma once
// The records of config.toml: settings, hotkey bindings and the history list.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/recognition_settings.h"
#include "common/time_format.h"

namespace zt {

enum class MediaKind : std::uint8_t { Screenshot, Video };

std::string_view to_string(MediaKind v);
std::optional<MediaKind> media_kind_from(std::string_view s);

struct HotkeysConfig {
    // Binding text is kept as written; these values apply when [hotkeys] or one of its keys is
    // missing.
    std::string screenshot_area = "Ctrl+Shift+S";
    std::string screenshot_full = "Ctrl+Shift+F";
    std::string video_area = "Ctrl+Shift+R";
    std::string video_full = "Ctrl+Shift+V";
    std::string transcribe = "Ctrl+Shift+T";

    bool operator==(const HotkeysConfig&) const = default;
};

struct HistoryEntry {
    std::string id;
    MediaKind kind = MediaKind::Screenshot;
    // Unset optionals are left out of the written file and stay unset when read back.
    std::optional<std::string> url;
    std::optional<std::filesystem::path> local_path;
    std::optional<std::filesystem::path> transcript_path;
    // Required in every stored entry; parsing fails an entry that lacks it.
    UtcTime created_at{};
    std::optional<UtcTime> expires_at;

    bool operator==(const HistoryEntry&) const = default;
};

// add_history_entry trims the list to this many entries, dropping the oldest.
inline constexpr std::size_t kMaxHistoryEntries = 200;
inline constexpr std::string_view kDefaultServerUrl = "http://your-server-ip:8080";
inline constexpr std::string_view kPlaceholderApiKey = "put-own-api-token-in";

struct AppConfig {
    std::string server_url{kDefaultServerUrl};
    std::string api_key{kPlaceholderApiKey};
    std::filesystem::path save_videos_dir;
    std::filesystem::path models_dir;
    bool auto_copy_link = true;
    std::uint32_t record_fps = 20;
    bool capture_microphone = true;
    bool ai_denoise_mic = true;
    float ai_denoise_strength = 0.75f;
    bool capture_system_audio = true;
    bool enable_live_transcription = true;
    bool multi_speaker_diarization = true;
    ComputePreference compute_preference = ComputePreference::Auto;
    // When unset, no selected_gpu_index key is written.
    std::optional<std::uint32_t> selected_gpu_index;
    std::string selected_model = "ggml-small-q5_1.bin";
    WhisperLanguage whisper_language = WhisperLanguage::Auto;
    HotkeysConfig hotkeys;
    std::vector<HistoryEntry> history;

    // Compares member by member over every field, history included.
    bool operator==(const AppConfig&) const = default;
};

}  // namespace zt
