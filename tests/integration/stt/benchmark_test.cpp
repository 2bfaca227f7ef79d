// The speed test with the tiny model: its verdict texts and its fall-backs.
#include "stt/benchmark.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <fmt/format.h>

#include "stt/whisper_engine.h"
#include "support/temp_dir.h"

namespace zt {
namespace {
namespace fs = std::filesystem;

// Path to the tiny model, supplied by the build as ZT_TINY_MODEL.
const fs::path kTinyModel = ZT_TINY_MODEL;

// Hardware info that reports a usable GPU whether or not the machine has one, to drive the GPU
// branches.
HardwareInfo with_phantom_gpu() {
    HardwareInfo hw;
    hw.gpus = {{"NVIDIA GeForce RTX 3050", 4096, 1004096, 0, true}};
    hw.gpu_usable = true;
    return hw;
}

TEST(SpeedTest, MissingModel) {
    test::TempDir dir;
    const fs::path missing = dir / "ggml-small-q5_1.bin";
    const BenchmarkResult r = run_benchmark(missing, ComputePreference::Auto, std::nullopt, HardwareInfo{});
    // A missing file is reported before any load, so load_ms stays zero.
    EXPECT_EQ(r.device, "Нет модели");
    EXPECT_EQ(r.message, "Модель не скачана (" + missing.string() + "). Сначала скачайте модель в настройках.");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.load_ms, 0u);
}

TEST(SpeedTest, CpuVerdictWithTimes) {
    const auto loads = whisper_context_loads();
    // The CPU preference must ignore the reported GPU.
    const BenchmarkResult r = run_benchmark(kTinyModel, ComputePreference::Cpu, std::nullopt, with_phantom_gpu());
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.gpu_used);
    EXPECT_EQ(r.device, "CPU");
    EXPECT_TRUE(
        std::regex_match(r.message, std::regex("CPU работает! Загрузка модели: \\d+ мс, тест 1 сек аудио: \\d+ мс\\.")))
        << r.message;
    // The message's two numbers must be exactly the result's load_ms and run_ms.
    EXPECT_EQ(r.message,
              fmt::format("CPU работает! Загрузка модели: {} мс, тест 1 сек аудио: {} мс.", r.load_ms, r.run_ms));
    // Always a cold load, never the live worker's cache.
    run_benchmark(kTinyModel, ComputePreference::Cpu, std::nullopt, HardwareInfo{});
    // Two runs, two loads: each run loads the model itself instead of reusing a cached context.
    EXPECT_EQ(whisper_context_loads() - loads, 2u);
}

TEST(SpeedTest, AutoFallsBackToCpuWhenTheGpuFails) {
    // Guarantees the GPU attempt fails, so only the fallback path is exercised.
    ASSERT_EQ(whisper_gpu_device_count(), 0) << "this test needs a machine without a usable Vulkan GPU";
    // Auto tries the phantom GPU first, fails, and must still succeed on the CPU.
    const BenchmarkResult r = run_benchmark(kTinyModel, ComputePreference::Auto, std::nullopt, with_phantom_gpu());
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.gpu_used);
    EXPECT_EQ(r.device, "CPU");
}

TEST(SpeedTest, GpuModeFailureDoesNotTryTheCpu) {
    const auto loads = whisper_context_loads();
    // Device index 7 with the GPU preference; the unchanged load counter shows no CPU load
    // followed the failure.
    const BenchmarkResult r = run_benchmark(kTinyModel, ComputePreference::Gpu, 7, with_phantom_gpu());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.device, "GPU (Ошибка)");
    EXPECT_TRUE(r.message.starts_with("Ошибка инициализации GPU: WhisperContext init: ")) << r.message;
    EXPECT_EQ(whisper_context_loads(), loads);
}

TEST(SpeedTest, BrokenModelOnCpu) {
    test::TempDir dir;
    test::write_file(dir / "bad.bin", "not a model");
    const BenchmarkResult r = run_benchmark(dir / "bad.bin", ComputePreference::Cpu, std::nullopt, HardwareInfo{});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.device, "CPU (Ошибка)");
    // The text after the prefix is the engine's own init error for an invalid file.
    EXPECT_EQ(r.message, "Ошибка проверки CPU: WhisperContext init: Failed to create a new whisper context.");
}

TEST(SpeedTest, RunsOnItsOwnThread) {
    std::optional<BenchmarkResult> got;
    std::thread::id worker;
    {
        // The handle t dies at the end of this block, and got is checked right after, so
        // destroying it must wait for the callback.
        auto t =
            start_benchmark(kTinyModel, ComputePreference::Cpu, std::nullopt, HardwareInfo{}, [&](BenchmarkResult r) {
                worker = std::this_thread::get_id();
                got = std::move(r);
            });
    }
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->success);
    // The callback ran on a worker thread, not the caller's.
    EXPECT_NE(worker, std::this_thread::get_id());
}

}  // namespace
}  // namespace zt
