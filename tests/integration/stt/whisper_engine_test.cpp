// The engine with the tiny random-weight model on the CPU. Its weights are random,
// so these tests check paths, caching, timing and fall-backs, never the words.
#include "stt/whisper_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "speech_audio.h"
#include "support/temp_dir.h"

namespace zt {
namespace {
namespace fs = std::filesystem;

// The path comes from a macro the build defines.
const fs::path kTinyModel = ZT_TINY_MODEL;

// Both slots start with known texts, so a test can tell whether open_engine overwrote them.
struct Slots {
    SharedText stream_info{"Загрузка профиля распознавания..."};
    SharedText activity{"Подготовка..."};
};

// An empty models_dir is the default, used when a test does not need the folder fallback.
EngineRequest cpu_request(fs::path model, fs::path dir = {}) {
    EngineRequest r;
    r.model_path = std::move(model);
    r.models_dir = std::move(dir);
    r.compute = ComputePreference::Cpu;
    return r;
}

// A GPU the detection claims but the Vulkan back end cannot use: this machine has
// only a CPU rasteriser, which whisper skips.
std::vector<GpuInfo> phantom_gpu() { return {{"NVIDIA  GeForce RTX 3050 ", 4096, 1004096, 0, true}}; }

class WhisperEngine : public ::testing::Test {
protected:
    // Runs once for the whole suite, before its first test.
    static void SetUpTestSuite() { silence_whisper_logs(); }
};

// The cache holds one context, keyed here by path and the two other arguments. Counting loads from
// `before`: the first call loads (1), the same key reuses it (still 1), the copy replaces the slot
// (2), and the original path must load again (3).
TEST_F(WhisperEngine, ContextIsLoadedOncePerKey) {
    test::TempDir dir;
    fs::copy_file(kTinyModel, dir / "copy.bin");
    const auto before = whisper_context_loads();
    auto a = load_whisper_context(kTinyModel, false, 0);
    ASSERT_TRUE(a) << a.error().message();
    auto same = load_whisper_context(kTinyModel, false, 0);
    ASSERT_TRUE(same);
    EXPECT_EQ(a->get(), same->get());
    EXPECT_EQ(whisper_context_loads() - before, 1u);

    auto other = load_whisper_context(dir / "copy.bin", false, 0);  // another key replaces the slot
    ASSERT_TRUE(other);
    EXPECT_NE(other->get(), a->get());
    auto again = load_whisper_context(kTinyModel, false, 0);
    ASSERT_TRUE(again);
    EXPECT_NE(again->get(), a->get());
    EXPECT_EQ(whisper_context_loads() - before, 3u);
    // `a` is still usable: its holder keeps it alive after the slot moved on.
    EXPECT_TRUE(create_whisper_state(*a));
}

// CPU is forced, so the device label is CPU and no GPU is used.
TEST_F(WhisperEngine, OpensOnCpuAndReusesTheCachedModel) {
    Slots s;
    auto first = open_engine(cpu_request(kTinyModel), s.stream_info, s.activity);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->device_label, "CPU");
    EXPECT_FALSE(first->gpu_used);
    EXPECT_EQ(s.activity.get(), "Подготовка...");  // untouched on success

    const auto loads = whisper_context_loads();
    const auto t0 = std::chrono::steady_clock::now();
    // With the context cached, a second open must skip reading the model and finish within 2 s.
    auto second = open_engine(cpu_request(kTinyModel), s.stream_info, s.activity);
    ASSERT_TRUE(second);
    EXPECT_EQ(whisper_context_loads(), loads) << "second run must not read the model again";
    // Both runs share one context, but each gets its own state.
    EXPECT_EQ(second->state.context(), first->state.context());
    EXPECT_NE(second->state.get(), first->state.get());  // a state per run
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(WhisperEngine, FallsBackToFirstBinFileInTheModelsFolder) {
    test::TempDir dir;
    fs::copy_file(kTinyModel, dir / "whatever.bin");
    Slots s;
    // The requested file does not exist, so open_engine is expected to use the only .bin file in
    // models_dir.
    auto e = open_engine(cpu_request(dir / "ggml-small-q5_1.bin", dir.path()), s.stream_info, s.activity);
    ASSERT_TRUE(e) << e.error().message();
}

TEST_F(WhisperEngine, BadModelFilesEndTheRunWithText) {
    test::TempDir dir;
    const std::string tiny = test::read_file(kTinyModel);
    // The seven files cover garbage, an empty file, a header alone, a different container, two
    // truncated real models and a whole model followed by extra bytes. Every one must be rejected
    // with the same text.
    test::write_file(dir / "random.bin", std::string(100000, '\x5a'));
    test::write_file(dir / "empty.bin", "");
    test::write_file(dir / "header_only.bin", tiny.substr(0, 40));
    test::write_file(dir / "gguf.bin", "GGUF\x03\x00\x00\x00" + std::string(1000, '\0'));
    // whisper.cpp itself would take these two for models (missing weights).
    test::write_file(dir / "after_vocab.bin", tiny.substr(0, tiny.size() / 3));
    test::write_file(dir / "inside_last_tensor.bin", tiny.substr(0, tiny.size() - 10));
    test::write_file(dir / "trailing_bytes.bin", tiny + "xyz");
    const std::string failed = "Ошибка запуска распознавания: Failed to create a new whisper context.";
    for (const char* name : {"random.bin", "empty.bin", "header_only.bin", "gguf.bin", "after_vocab.bin",
                             "inside_last_tensor.bin", "trailing_bytes.bin"}) {
        // Fresh slots for each file, so each check sees only that file's run.
        Slots s;
        auto e = open_engine(cpu_request(dir / name), s.stream_info, s.activity);
        ASSERT_FALSE(e) << name;
        EXPECT_EQ(s.stream_info.get(), failed) << name;
        EXPECT_EQ(s.activity.get(), failed) << name;
    }
}

TEST_F(WhisperEngine, NoModelAnywhere) {
    test::TempDir dir;
    // Only a .part file is present, and it is not taken as a model by the folder fallback.
    test::write_file(dir / "ggml-small-q5_1.bin.part", "half");
    Slots s;
    auto e = open_engine(cpu_request(dir / "ggml-small-q5_1.bin", dir.path()), s.stream_info, s.activity);
    ASSERT_FALSE(e);
    const std::string text =
        "Профиль распознавания не скачан — откройте «Настройки» и скачайте нужный уровень качества.";
    // The same "not downloaded" text goes to both slots.
    EXPECT_EQ(s.stream_info.get(), text);
    EXPECT_EQ(s.activity.get(), text);
}

TEST_F(WhisperEngine, AutoModeFallsBackToCpuWhenTheGpuFails) {
    // The phantom GPU can only fail when whisper sees no Vulkan device, so the test refuses to run
    // on machines that have one.
    ASSERT_EQ(whisper_gpu_device_count(), 0) << "this test needs a machine without a usable Vulkan GPU";
    EngineRequest r = cpu_request(kTinyModel);
    r.compute = ComputePreference::Auto;
    r.gpus = phantom_gpu();
    r.gpu_usable = true;
    Slots s;
    auto e = open_engine(r, s.stream_info, s.activity);
    ASSERT_TRUE(e) << e.error().message();
    // The fallback is announced in activity, yet the engine still opens on the CPU.
    EXPECT_EQ(s.activity.get(), "GPU недоступен, переключение на CPU...");
    EXPECT_EQ(e->device_label, "CPU");
    EXPECT_FALSE(e->gpu_used);
}

// With Gpu chosen, a failing GPU ends the run with an error instead of falling back.
TEST_F(WhisperEngine, GpuModeWithAFailingGpuDoesNotTryTheCpu) {
    EngineRequest r = cpu_request(kTinyModel);
    r.compute = ComputePreference::Gpu;
    r.gpus = phantom_gpu();
    r.gpu_usable = true;
    Slots s;
    const auto loads = whisper_context_loads();
    auto e = open_engine(r, s.stream_info, s.activity);
    ASSERT_FALSE(e);
    EXPECT_TRUE(s.stream_info.get().starts_with("Ошибка запуска распознавания: ")) << s.stream_info.get();
    EXPECT_EQ(s.activity.get(), s.stream_info.get());
    // The load counter is unchanged, so no context load was counted on either device.
    EXPECT_EQ(whisper_context_loads(), loads);
}

TEST_F(WhisperEngine, TranscribeSkipsSilenceAndDecodesSpeech) {
    Slots s;
    auto e = open_engine(cpu_request(kTinyModel), s.stream_info, s.activity);
    ASSERT_TRUE(e);

    const auto t0 = std::chrono::steady_clock::now();
    // 32000 samples at a constant 0.002 must be rejected within 20 ms, which is too fast for a
    // whisper call.
    EXPECT_FALSE(transcribe_segment(e->state, std::vector<float>(32000, 0.002f), {WhisperLanguage::Russian, 1}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20)) << "silence must not reach whisper";

    // Quiet speech (peak 0.05) is amplified and decoded in every language mode; the
    // tiny model answers with its fixed token, which the filter lets through.
    auto speech = test::synth_speech("Добрый день, коллеги", "ru", 50);
    ASSERT_FALSE(speech.empty());
    float peak = 0;
    for (float x : speech) peak = std::max(peak, std::abs(x));
    // Each sample is scaled by 0.05 / peak. For example, a peak of 0.8 gives a factor of 0.0625,
    // so the loudest sample becomes exactly 0.05.
    for (float& x : speech) x *= 0.05f / peak;
    for (WhisperLanguage lang : {WhisperLanguage::Auto, WhisperLanguage::Russian, WhisperLanguage::English}) {
        auto text = transcribe_segment(e->state, speech, {lang, 1});
        ASSERT_TRUE(text) << static_cast<int>(lang);
        // The random-weight model always emits the same token, so the output is identical in all
        // three modes.
        EXPECT_EQ(*text, "w1000 w1000 w1000 w1000");
    }
}

}  // namespace
}  // namespace zt
