/*
 * Measures how fast the selected whisper model loads and decodes, on a GPU or on the CPU, and
 * turns the timings into verdict texts. run_benchmark first checks that the model file exists.
 * When gpu_wanted allows it, it times bench_device on the adapter picked by choose_gpu. A GPU
 * failure ends the test in Gpu mode; in any other mode it is logged and the test drops to a CPU
 * run. bench_device loads a fresh context, wraps it in a state and decodes one second of zero
 * samples, timing the load and the decode separately. start_benchmark runs the whole test on its
 * own jthread and calls done on that thread.
 */
#include "stt/benchmark.h"

#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <whisper.h>

#include "common/logging.h"
#include "common/path_text.h"
#include "stt/whisper_engine.h"

namespace zt {
namespace {

constexpr std::string_view kLogTarget = "Zorvik_Tavolin::stt::hw_detect";

// Whole milliseconds since t0 on the monotonic clock; the cast truncates, so a 0.9 ms span reads
// as 0.
std::uint64_t ms_since(std::chrono::steady_clock::time_point t0) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

Result<BenchTimes> bench_device(const std::filesystem::path& model_path, bool use_gpu, int gpu_index) {
    silence_whisper_logs();
    BenchTimes times;
    // load_ms covers only the context load; creating the state below falls in neither figure.
    const auto load_start = std::chrono::steady_clock::now();
    auto context = load_whisper_context_uncached(model_path, use_gpu, gpu_index);
    // A load failure returns before any time is recorded, prefixed with the stage name so the
    // message tells which step failed.
    if (!context) return std::unexpected(Error(fmt::format("WhisperContext init: {}", context.error().message())));
    times.load_ms = ms_since(load_start);

    // The context is moved into the state, which owns it from here on.
    auto state = create_whisper_state(std::move(*context));
    if (!state) return std::unexpected(Error(fmt::format("create_state: {}", state.error().message())));

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // Greedy decoding with a single candidate keeps the test to one pass, and the print flags keep
    // the library from writing progress or text to the console.
    p.greedy.best_of = 1;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    // Uses whisper_thread_count (up to 8), not the halved live-worker count, so run_ms reflects a
    // full-power decode.
    p.n_threads = whisper_thread_count();

    // 16000 zero samples are one second of silence at whisper's 16 kHz input rate.
    const std::vector<float> silence(16000, 0.0f);
    const auto run_start = std::chrono::steady_clock::now();
    // Any non-zero return counts as failure; the library's return code is not kept in the message.
    if (whisper_full_with_state(state->context(), state->get(), p, silence.data(), static_cast<int>(silence.size())) !=
        0) {
        return std::unexpected(Error("whisper full: Failed to process audio"));
    }
    times.run_ms = ms_since(run_start);
    return times;
}

BenchmarkResult run_benchmark(const std::filesystem::path& model_path, ComputePreference compute,
                              std::optional<std::int32_t> selected_gpu_index, const HardwareInfo& hardware) {
    BenchmarkResult r;
    std::error_code ec;
    // The error_code overload keeps exists from throwing, so an unreadable path is treated like a
    // missing file; the result keeps success false and zero times.
    if (!std::filesystem::exists(model_path, ec)) {
        r.device = "Нет модели";
        r.message =
            fmt::format("Модель не скачана ({}). Сначала скачайте модель в настройках.", utf8_from_path(model_path));
        return r;
    }

    if (gpu_wanted(compute, hardware.gpu_usable)) {
        const GpuChoice gpu = choose_gpu(hardware.gpus, selected_gpu_index);
        auto times = bench_device(model_path, true, gpu.index);
        if (times) {
            r.load_ms = times->load_ms;
            r.run_ms = times->run_ms;
            r.device = fmt::format("GPU ({})", gpu.name);
            r.message = fmt::format("GPU работает ({})! Загрузка: {} мс, тест 1 сек речи: {} мс.", gpu.name,
                                    times->load_ms, times->run_ms);
            r.gpu_used = true;
            r.success = true;
            return r;
        }
        // Explicit Gpu mode reports the GPU error and stops, so the chosen device's failure is
        // shown instead of a CPU result.
        if (compute == ComputePreference::Gpu) {
            r.device = "GPU (Ошибка)";
            r.message = fmt::format("Ошибка инициализации GPU: {}", times.error().message());
            return r;
        }
        // Any other mode that reached the GPU branch only logs and goes on to the CPU test; r
        // still holds its defaults at this point.
        log::warn(kLogTarget, "GPU check failed in Auto mode, falling back to CPU",
                  {{"error", times.error().message()}});
    }

    auto times = bench_device(model_path, false, 0);
    if (times) {
        r.load_ms = times->load_ms;
        r.run_ms = times->run_ms;
        r.device = "CPU";
        r.message = fmt::format("CPU работает! Загрузка модели: {} мс, тест 1 сек аудио: {} мс.", times->load_ms,
                                times->run_ms);
        r.success = true;
    } else {
        r.device = "CPU (Ошибка)";
        r.message = fmt::format("Ошибка проверки CPU: {}", times.error().message());
    }
    return r;
}

std::jthread start_benchmark(std::filesystem::path model_path, ComputePreference compute,
                             std::optional<std::int32_t> selected_gpu_index, HardwareInfo hardware,
                             std::function<void(BenchmarkResult)> done) {
    // The lambda copies the path, settings and hardware into the thread and moves done in. The
    // returned jthread joins when destroyed, and the lambda ignores the stop token, so dropping it
    // blocks until the test finishes.
    return std::jthread(
        [=, done = std::move(done)] { done(run_benchmark(model_path, compute, selected_gpu_index, hardware)); });
}

}  // namespace zt
