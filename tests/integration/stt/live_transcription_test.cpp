// The live worker fed with espeak-ng speech the way the capture threads feed it:
// 250 ms chunks at 16 kHz from two sources, stamped by the capture clock. The tiny
// model's text is always "w1000 w1000 w1000 w1000"; speakers and times are real.
#include "stt/live_transcription.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "speech_audio.h"
#include "stt/segmenter.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kTinyModel = ZT_TINY_MODEL;
constexpr const char* kText = "w1000 w1000 w1000 w1000";

LiveTranscriptionParams params(bool diarization) {
    LiveTranscriptionParams p;
    p.model_path = kTinyModel;
    p.models_dir = kTinyModel.parent_path();
    p.language = WhisperLanguage::Russian;
    p.compute = ComputePreference::Cpu;
    p.multi_speaker_diarization = diarization;
    p.n_threads = 1;
    return p;
}

// One source's sound laid out on the recording's time line.
class Track {
public:
    explicit Track(std::size_t seconds) : samples_(seconds * 16000, 0.0f) {}
    // Places speech so it starts at `at_ms`; returns the start the worker should
    // report: 500 ms of pre-roll before the first voiced chunk.
    std::uint64_t put(const std::vector<float>& speech, std::uint64_t at_ms) {
        const std::size_t at = at_ms * 16;
        std::copy(speech.begin(), speech.end(), samples_.begin() + static_cast<std::ptrdiff_t>(at));
        for (std::size_t c = at / 4000; c < chunks(); ++c) {
            std::span<const float> chunk(samples_.data() + c * 4000, 4000);
            if (chunk_rms(chunk) >= kVoicedRms) return c * 250 - 500;
        }
        ADD_FAILURE() << "no voiced chunk";
        return 0;
    }
    SpeechChunk chunk(std::size_t k, bool is_system) const {
        return SpeechChunk{{samples_.begin() + static_cast<std::ptrdiff_t>(k * 4000),
                            samples_.begin() + static_cast<std::ptrdiff_t>((k + 1) * 4000)},
                           k * 250,
                           is_system};
    }
    std::size_t chunks() const { return samples_.size() / 4000; }

private:
    std::vector<float> samples_;
};

TEST(LiveTranscription, SpeakersStartTimesAndTranscriptFile) {
    const auto me = test::synth_speech("Мама мыла раму", "ru+m3", 40);
    const auto low = test::synth_speech("Мама мыла раму", "ru", 0);
    const auto high = test::synth_speech("Мама мыла раму", "ru+f5", 99);
    const auto low_again = test::synth_speech("Мы мыли раму", "ru", 0);
    ASSERT_FALSE(me.empty() || low.empty() || high.empty() || low_again.empty());

    Track mic(20), sys(20);
    const std::uint64_t t_me = mic.put(me, 1000);
    const std::uint64_t t_low = sys.put(low, 4000);
    const std::uint64_t t_high = sys.put(high, 8000);
    const std::uint64_t t_low2 = sys.put(low_again, 12000);

    LiveTranscription run(params(true));
    EXPECT_EQ(run.cells().partial->get(), "");
    ASSERT_TRUE(test::wait_until([&] { return run.cells().ready->load(); }, 60s));
    EXPECT_EQ(run.cells().stream_info->get(), "Поток (CPU, Русский (ru))");
    EXPECT_EQ(run.cells().activity->get(), "Слушаю речь...");

    // Two capture threads, interleaved as the clock advances.
    for (std::size_t k = 0; k < mic.chunks(); ++k) {
        run.sender().send(mic.chunk(k, false));
        run.sender().send(sys.chunk(k, true));
    }
    test::TempDir dir;
    const fs::path transcript = dir / "missing/folder/video_2025-03-14_09-05-07_transcript.txt";
    const auto entries = run.stop();
    ASSERT_TRUE(write_transcript(transcript, entries));

    // Finished in the order the segments ended; the microphone's "Я" first.
    const std::vector<TranscriptEntry> expected{{"Я", kText, t_me},
                                                {"Собеседник 1", kText, t_low},
                                                {"Собеседник 2", kText, t_high},
                                                {"Собеседник 1", kText, t_low2}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(test::read_file(transcript),
              fmt::format("[00:00] Я: {0}\n[00:03] Собеседник 1: {0}\n[00:07] Собеседник 2: {0}\n"
                          "[00:11] Собеседник 1: {0}\n",
                          kText));
    EXPECT_FALSE(run.cells().ready->load());
    EXPECT_EQ(run.cells().stream_info->get(), "Транскрибация завершена");
    EXPECT_EQ(run.cells().activity->get(), "Завершено");
    EXPECT_EQ(run.cells().partial->get(), "");
}

TEST(LiveTranscription, InterimLineWhileSpeakingAndFlushAtStop) {
    // Speech that runs on to the stop: no final before it, an interim line during
    // it, and the flush turns the rest into an entry.
    const auto speech = test::synth_speech("Добрый день, коллеги, сегодня обсудим план на неделю", "ru", 50);
    ASSERT_GT(speech.size(), 32000u);
    Track sys(8);
    const std::uint64_t start = sys.put(speech, 500);
    const std::size_t until = (500 * 16 + 24000) / 4000;  // still inside the speech

    LiveTranscription run(params(false));
    ASSERT_TRUE(test::wait_until([&] { return run.cells().ready->load(); }, 60s));
    for (std::size_t k = 0; k < until; ++k) run.sender().send(sys.chunk(k, true));
    ASSERT_TRUE(test::wait_until([&] { return !run.cells().partial->get().empty(); }, 60s));
    EXPECT_EQ(run.cells().partial->get(), fmt::format("Собеседник: {}...", kText));
    EXPECT_EQ(run.cells().activity->get(), "🎙 Говорит: Собеседник...");
    EXPECT_TRUE(run.cells().stream_info->get().starts_with("Поток (CPU • ")) << run.cells().stream_info->get();
    EXPECT_TRUE(run.cells().stream_info->get().ends_with(" мс)")) << run.cells().stream_info->get();
    EXPECT_EQ(run.cells().entries->size(), 0u);

    const auto entries = run.stop();
    EXPECT_EQ(entries, (std::vector<TranscriptEntry>{{"Собеседник", kText, start}}));
    EXPECT_EQ(run.cells().partial->get(), "");
}

TEST(LiveTranscription, NoInterimLineLeftBehindItsOwnEntry) {
    // Sent at once, one batch holds the segment's partials and its final: the entry
    // is made and no interim line of the finished segment is shown after it.
    const auto speech = test::synth_speech("Добрый день, коллеги, сегодня обсудим план", "ru", 50);
    Track mic(6);
    mic.put(speech, 250);
    LiveTranscription run(params(false));
    ASSERT_TRUE(test::wait_until([&] { return run.cells().ready->load(); }, 60s));
    for (std::size_t k = 0; k < mic.chunks(); ++k) run.sender().send(mic.chunk(k, false));
    ASSERT_TRUE(test::wait_until([&] { return run.cells().entries->size() == 1; }, 60s));
    std::this_thread::sleep_for(1500ms);  // time for a (wrong) partial decode
    EXPECT_EQ(run.cells().partial->get(), "");
    EXPECT_EQ(run.cells().activity->get(), "Слушаю речь...");
    run.stop();
}

TEST(LiveTranscription, DroppedHandleStopsItsWorker) {
    auto run = std::make_unique<LiveTranscription>(params(false));
    run->sender().send(SpeechChunk{std::vector<float>(4000, 0.1f), 0, false});
    run.reset();  // joins instead of terminating the process
}

TEST(LiveTranscription, EndsWhenEveryCaptureThreadIsGone) {
    LiveTranscription run(params(false));
    ASSERT_TRUE(test::wait_until([&] { return run.cells().ready->load(); }, 60s));
    run.release_sender();  // the last sender
    EXPECT_TRUE(test::wait_until([&] { return run.cells().activity->get() == "Завершено"; }, 10s));
    run.stop();
}

TEST(LiveTranscription, MissingModelEndsTheRunWithTheText) {
    test::TempDir dir;
    auto p = params(false);
    p.model_path = dir / "ggml-small-q5_1.bin";
    p.models_dir = dir.path();
    LiveTranscription run(p);
    EXPECT_EQ(run.cells().stream_info->get() == "Загрузка профиля распознавания..." ||
                  run.cells().stream_info->get().starts_with("Профиль"),
              true);
    const std::string text =
        "Профиль распознавания не скачан — откройте «Настройки» и скачайте нужный уровень качества.";
    ASSERT_TRUE(test::wait_until([&] { return run.cells().activity->get() == text; }, 10s));
    run.sender().send(SpeechChunk{std::vector<float>(4000, 0.1f), 0, false});  // dropped, no crash
    const auto entries = run.stop();
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(run.cells().ready->load());
    EXPECT_EQ(run.cells().stream_info->get(), text);
}

}  // namespace
}  // namespace zt
