#pragma once
// The speed test: load the selected model on the chosen device, time the load and
// the recognition of one second of audio, with the Auto GPU -> CPU fall-back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/recognition_settings.h"
#include "common/error.h"
#include "stt/hardware.h"

namespace zt {

struct BenchmarkResult {
    std::uint64_t load_ms = 0;
    std::uint64_t run_ms = 0;
    std::string device;   // short verdict
    std::string message;  // full verdict, the status text
    bool gpu_used = false;
    bool success = false;
};

struct BenchTimes {
    std::uint64_t load_ms = 0;
    std::uint64_t run_ms = 0;
};

// Cold load (never the live worker's cached context) and one decode of 1 s of silence.
Result<BenchTimes> bench_device(const std::filesystem::path& model_path, bool use_gpu, int gpu_index);

BenchmarkResult run_benchmark(const std::filesystem::path& model_path, ComputePreference compute,
                              std::optional<std::int32_t> selected_gpu_index, const HardwareInfo& hardware);

// Runs the speed test on a thread of its own and hands the result to `done` there
// (the caller posts it to the frame loop as BenchmarkFinished).
std::jthread start_benchmark(std::filesystem::path model_path, ComputePreference compute,
                             std::optional<std::int32_t> selected_gpu_index, HardwareInfo hardware,
                             std::function<void(BenchmarkResult)> done);

}  // namespace zt
