/*
 * Opens whisper.cpp engines and runs one decode per speech segment. open_engine finds the model
 * file and decides between CPU and GPU. It loads a context through a one-entry process-wide cache,
 * retrying once on the CPU when Auto fails on the GPU. It then creates a WhisperState that keeps
 * its own copy of the context handle. Loading checks the file with check_model_file and reads it
 * through a C++ stream. transcribe_segment prepares the samples, decodes them greedily with that
 * state, and filters the text with text_filter.
 */
#include "stt/whisper_engine.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <ggml-backend.h>
#include <ggml.h>
#include <whisper.h>

#include "common/logging.h"
#include "stt/model_file_check.h"
#include "stt/text_filter.h"

namespace zt {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "Zorvik_Tavolin::stt";

// No-op sink installed for both the whisper and ggml loggers.
void discard_log(ggml_log_level, const char*, void*) {}

// A different path, GPU flag or device index is a cache miss and forces a new load.
struct ContextKey {
    fs::path path;
    bool use_gpu = false;
    int gpu_index = 0;
    bool operator==(const ContextKey&) const = default;  // paths compare component-wise
};

// Holds a single context; a load under a new key replaces the stored handle and key together,
// under the mutex.
struct ContextCache {
    std::mutex mutex;
    std::optional<ContextKey> key;
    WhisperContextHandle handle;
};

ContextCache& context_cache() {
    static ContextCache cache;
    return cache;
}

// Incremented only by successful real loads, never by cache hits, and read through
// whisper_context_loads.
std::atomic<std::uint64_t> g_context_loads{0};

// Flash attention and DTW token timestamps are off, and the device index is 0 whenever the GPU is
// not used.
whisper_context_params context_params(bool use_gpu, int gpu_index) {
    whisper_context_params p = whisper_context_default_params();
    p.use_gpu = use_gpu;
    p.flash_attn = false;
    p.gpu_device = use_gpu ? gpu_index : 0;
    p.dtw_token_timestamps = false;
    p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    p.dtw_n_top = -1;
    p.dtw_aheads = whisper_aheads{0, nullptr};
    p.dtw_mem_size = 128u * 1024 * 1024;
    return p;
}

}  // namespace

const char* language_code(WhisperLanguage language) {
    switch (language) {
        case WhisperLanguage::Russian: return "ru";
        case WhisperLanguage::English: return "en";
        case WhisperLanguage::Auto: break;
    }
    // Auto yields nullptr, which transcribe_segment passes straight into the decode parameters.
    return nullptr;
}

std::string_view language_display_name(WhisperLanguage language) {
    switch (language) {
        case WhisperLanguage::Russian: return "Русский (ru)";
        case WhisperLanguage::English: return "English (en)";
        case WhisperLanguage::Auto: break;
    }
    return "Авто (RU + EN)";
}

// Collapses whitespace runs into single blanks and drops them at both ends: "  My   Card " becomes
// "GPU: My Card".
std::string device_label(bool use_gpu, std::string_view gpu_name) {
    if (!use_gpu) return "CPU";
    std::string out = "GPU: ";
    bool pending_blank = false;
    bool any = false;
    for (char c : gpu_name) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            pending_blank = any;
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out += c;
        any = true;
    }
    return out;
}

void silence_whisper_logs() {
    static std::once_flag once;
    // call_once installs the sinks a single time even when several threads call this.
    std::call_once(once, [] {
        whisper_log_set(&discard_log, nullptr);
        ggml_log_set(&discard_log, nullptr);
    });
}

int whisper_gpu_device_count() {
    int n = 0;
    // Counts both discrete and integrated GPU devices; load_whisper_context_uncached compares the
    // requested index with this count.
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        const auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) ++n;
    }
    return n;
}

Result<WhisperContextHandle> load_whisper_context_uncached(const fs::path& model_path, bool use_gpu, int gpu_index) {
    // whisper.cpp quietly runs on the CPU when the asked-for GPU is missing; a run
    // that asked for a GPU must not be reported as one when it got none.
    if (use_gpu && gpu_index >= whisper_gpu_device_count()) {
        return fail(fmt::format("GPU device {} is not available to the Vulkan back end", gpu_index));
    }
    // A cut-short file would load with missing weights; refuse it with the engine's text.
    if (auto valid = check_model_file(model_path); !valid) {
        return std::unexpected(std::move(valid.error()).context(std::string(kNoContextError)));
    }
    // Opened here, not by whisper.cpp: its loader takes a narrow path, which Windows
    // reads in the ANSI code page, so a model under a Cyrillic user folder would not open.
    std::ifstream in(model_path, std::ios::binary);
    if (!in) return std::unexpected(errno_error(errno).context(std::string(kNoContextError)));
    whisper_model_loader loader{
        .context = &in,
        .read =
            [](void* ctx, void* out, size_t size) {
                auto* f = static_cast<std::ifstream*>(ctx);
                f->read(static_cast<char*>(out), static_cast<std::streamsize>(size));
                // Reports the bytes actually read, which is fewer than asked at the end of the
                // file.
                return static_cast<size_t>(f->gcount());
            },
        .eof = [](void* ctx) { return static_cast<std::ifstream*>(ctx)->eof(); },
        .close = [](void*) {},  // the stream closes itself
    };
    whisper_context* raw = nullptr;
    try {
        raw = whisper_init_with_params_no_state(&loader, context_params(use_gpu, gpu_index));
    } catch (const std::exception&) {
        // A broken file can make the loader throw (huge allocations, driver errors).
        raw = nullptr;
    }
    if (!raw) return fail(std::string(kNoContextError));
    // Counted only after a context was created.
    g_context_loads.fetch_add(1);
    return WhisperContextHandle(raw, [](whisper_context* c) { whisper_free(c); });
}

Result<WhisperContextHandle> load_whisper_context(const fs::path& model_path, bool use_gpu, int gpu_index) {
    ContextCache& cache = context_cache();
    ContextKey key{model_path, use_gpu, gpu_index};
    {
        // The lock is held only for the comparison and the handle copy.
        std::lock_guard lock(cache.mutex);
        if (cache.key && *cache.key == key) return cache.handle;
    }
    // The slow load runs without the lock.
    auto loaded = load_whisper_context_uncached(model_path, use_gpu, gpu_index);
    if (!loaded) return loaded;
    std::lock_guard lock(cache.mutex);
    // Failed loads are never stored, so the next call tries again.
    cache.key = std::move(key);
    cache.handle = *loaded;
    return loaded;
}

std::uint64_t whisper_context_loads() { return g_context_loads.load(); }

WhisperState::WhisperState(WhisperContextHandle context, whisper_state* state)
    : context_(std::move(context)), state_(state) {}

WhisperState::~WhisperState() {
    if (state_) whisper_free_state(state_);
}

WhisperState::WhisperState(WhisperState&& o) noexcept
    : context_(std::move(o.context_)), state_(std::exchange(o.state_, nullptr)) {}

Result<WhisperState> create_whisper_state(WhisperContextHandle context) {
    whisper_state* s = nullptr;
    try {
        s = whisper_init_state(context.get());
    } catch (const std::exception&) {
        s = nullptr;
    }
    if (!s) return fail("Failed to create a new whisper state.");
    // The state keeps the context handle, so the context stays alive as long as the state.
    return WhisperState(std::move(context), s);
}

GpuChoice choose_gpu(const std::vector<GpuInfo>& gpus, std::optional<std::int32_t> selected) {
    if (selected) {
        // The selected GPU is found by its device index, not by its position. When it is missing,
        // the first listed GPU is used; with none listed, index 0 with a generic name.
        auto it = std::ranges::find(gpus, *selected, &GpuInfo::index);
        if (it != gpus.end()) return {it->index, it->name};
    }
    if (!gpus.empty()) return {gpus.front().index, gpus.front().name};
    return {0, "GPU #0"};
}

bool gpu_wanted(ComputePreference compute, bool gpu_usable) {
    switch (compute) {
        case ComputePreference::Gpu: return true;
        case ComputePreference::Cpu: return false;
        case ComputePreference::Auto: break;
    }
    // Auto follows gpu_usable; explicit choices ignore it.
    return gpu_usable;
}

std::optional<fs::path> resolve_model_path(const fs::path& selected, const fs::path& models_dir) {
    std::error_code ec;
    if (!selected.empty()) {
        // An existing selected path wins. An error from exists is cleared, and the directory scan
        // runs as if nothing was selected.
        if (fs::exists(selected, ec)) return selected;
    }
    ec.clear();
    // Returns the first .bin entry in the iteration order; a directory that cannot be listed gives
    // nullopt.
    for (fs::directory_iterator it(models_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".bin") return it->path();
    }
    return std::nullopt;
}

Result<OpenEngine> open_engine(const EngineRequest& request, SharedText& stream_info, SharedText& activity) {
    // Publishes the failure text to both cells and returns the same text as the error.
    const auto end_run = [&](std::string text) -> Result<OpenEngine> {
        stream_info.set(text);
        activity.set(text);
        return fail(std::move(text));
    };

    const auto model = resolve_model_path(request.model_path, request.models_dir);
    if (!model) return end_run(std::string(kNoModelText));

    bool use_gpu = gpu_wanted(request.compute, request.gpu_usable);
    const GpuChoice gpu = choose_gpu(request.gpus, request.selected_gpu_index);

    auto context = load_whisper_context(*model, use_gpu, gpu.index);
    // Only Auto retries on the CPU; an explicit Gpu choice fails outright. activity shows the
    // fallback notice, and a later failure overwrites it.
    if (!context && use_gpu && request.compute == ComputePreference::Auto) {
        log::warn(kLogTarget, "Whisper GPU init failed, falling back to CPU",
                  {{"message", "Whisper GPU init failed, falling back to CPU"}, {"error", context.error().chain()}});
        activity.set(std::string(kGpuFallbackText));
        use_gpu = false;
        context = load_whisper_context(*model, false, 0);
    }
    if (!context) return end_run(fmt::format("Ошибка запуска распознавания: {}", context.error().message()));

    auto state = create_whisper_state(std::move(*context));
    if (!state) return end_run(fmt::format("Ошибка инициализации распознавания: {}", state.error().message()));

    // The label and flag reflect the device actually used after any fallback.
    return OpenEngine{std::move(*state), device_label(use_gpu, gpu.name), use_gpu};
}

std::optional<std::string> transcribe_segment(const WhisperState& state, std::span<const float> samples,
                                              const DecodeOptions& options) {
    auto input = prepare_segment_input(samples);
    if (!input) return std::nullopt;

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.language = language_code(options.language);
    p.translate = false;
    // no_context decodes each segment without text from earlier segments.
    p.no_context = true;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.suppress_blank = true;
    p.suppress_nst = true;
    p.entropy_thold = 2.4f;
    p.n_threads = options.n_threads;

    // A failed decode returns nothing, the same as silence.
    if (whisper_full_with_state(state.context(), state.get(), p, input->data(), static_cast<int>(input->size())) != 0) {
        return std::nullopt;
    }
    const int n = whisper_full_n_segments_from_state(state.get());
    std::vector<std::string_view> texts;
    texts.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const char* t = whisper_full_get_segment_text_from_state(state.get(), i);
        // Null texts are skipped. The views point at text held by the state and are used before
        // any further decode.
        if (t) texts.emplace_back(t);
    }
    std::string joined = join_segment_texts(texts);
    // Empty results and known hallucination phrases are both dropped.
    if (joined.empty() || is_hallucination(joined)) return std::nullopt;
    return joined;
}

}  // namespace zt
