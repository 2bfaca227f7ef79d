#pragma once
// whisper.cpp behind our own owners: the process-wide context cache, opening the
// engine on the GPU or the CPU with the Auto fall-back, and decoding one segment.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/recognition_settings.h"
#include "common/error.h"
#include "stt/hardware.h"
#include "stt/shared_text.h"

struct whisper_context;
struct whisper_state;

namespace zt {

inline constexpr std::string_view kNoModelText =
    "Профиль распознавания не скачан — откройте «Настройки» и скачайте нужный уровень качества.";
inline constexpr std::string_view kGpuFallbackText = "GPU недоступен, переключение на CPU...";
inline constexpr std::string_view kNoContextError = "Failed to create a new whisper context.";

// Code given to whisper (nullptr: whisper detects it) and the name shown to the user.
const char* language_code(WhisperLanguage language);
std::string_view language_display_name(WhisperLanguage language);

// "CPU", or "GPU: " and the name with its whitespace tidied.
std::string device_label(bool use_gpu, std::string_view gpu_name);

// Replaces whisper's and ggml's log output with silence; once per process.
void silence_whisper_logs();

// Number of GPU devices whisper can pick from (its gpu_device counts these).
int whisper_gpu_device_count();

using WhisperContextHandle = std::shared_ptr<whisper_context>;

// Loads a context or returns the cached one with the same (path, use_gpu, index).
Result<WhisperContextHandle> load_whisper_context(const std::filesystem::path& model_path, bool use_gpu, int gpu_index);
// Loads a context outside the cache (the speed test measures a cold load).
Result<WhisperContextHandle> load_whisper_context_uncached(const std::filesystem::path& model_path, bool use_gpu,
                                                           int gpu_index);
// How many contexts were actually read from disk so far (the cache's misses).
std::uint64_t whisper_context_loads();

// One run's decoding state; keeps its context alive.
class WhisperState {
public:
    WhisperState(WhisperContextHandle context, whisper_state* state);
    ~WhisperState();
    WhisperState(WhisperState&& o) noexcept;
    WhisperState& operator=(WhisperState&&) = delete;
    WhisperState(const WhisperState&) = delete;

    whisper_context* context() const { return context_.get(); }
    whisper_state* get() const { return state_; }

private:
    WhisperContextHandle context_;
    whisper_state* state_ = nullptr;
};

Result<WhisperState> create_whisper_state(WhisperContextHandle context);

struct EngineRequest {
    std::filesystem::path model_path;  // the selected model file
    std::filesystem::path models_dir;
    ComputePreference compute = ComputePreference::Auto;
    std::optional<std::int32_t> selected_gpu_index;
    std::vector<GpuInfo> gpus;
    bool gpu_usable = false;
};

struct OpenEngine {
    WhisperState state;
    std::string device_label;
    bool gpu_used = false;
};

struct GpuChoice {
    std::int32_t index = 0;
    std::string name;
};

// The selected GPU if still listed, else the first one, else "GPU #0".
GpuChoice choose_gpu(const std::vector<GpuInfo>& gpus, std::optional<std::int32_t> selected);
bool gpu_wanted(ComputePreference compute, bool gpu_usable);

// The selected file if it exists, else the first "*.bin" in the models folder.
std::optional<std::filesystem::path> resolve_model_path(const std::filesystem::path& selected,
                                                        const std::filesystem::path& models_dir);

// Opens the engine; on failure writes the user text into both slots and returns it.
Result<OpenEngine> open_engine(const EngineRequest& request, SharedText& stream_info, SharedText& activity);

// Decoding parameters and thread count used for every segment.
struct DecodeOptions {
    WhisperLanguage language = WhisperLanguage::Auto;
    int n_threads = 4;
};

// Text of one speech segment, or nothing (silence, failure, filtered phrase).
std::optional<std::string> transcribe_segment(const WhisperState& state, std::span<const float> samples,
                                              const DecodeOptions& options);

}  // namespace zt
