// Capture threads against a real PulseAudio daemon: espeak-ng speaks into the
// feedable microphone and into the speaker whose monitor is the system sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <numbers>
#include <thread>

#include "audio/capture.h"
#include "audio/denoiser_model.h"
#include "audio/level.h"
#include "support/pulse_server.h"
#include "support/wait.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path speak(const test::TempDir& dir, const std::string& name, const std::string& text, const std::string& voice) {
    const fs::path wav = dir / (name + ".wav");
    EXPECT_TRUE(test::speak(wav, text, voice));
    return wav;
}

struct Received {
    std::vector<float> mic48, sys48;
    std::vector<SpeechChunk> chunks;
};

class CaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pulse_ = new test::PulseServer(); }
    static void TearDownTestSuite() {
        delete pulse_;
        pulse_ = nullptr;
    }
    static test::PulseServer* pulse_;
    test::TempDir dir_;
};
test::PulseServer* CaptureTest::pulse_ = nullptr;

// Drains everything the capture threads sent so far.
void drain(Channel<SampleBlock>& mic, Channel<SampleBlock>& sys, Channel<SpeechChunk>& speech, Received& got) {
    while (auto b = mic.receiver.try_recv()) got.mic48.insert(got.mic48.end(), b->begin(), b->end());
    while (auto b = sys.receiver.try_recv()) got.sys48.insert(got.sys48.end(), b->begin(), b->end());
    while (auto c = speech.receiver.try_recv()) got.chunks.push_back(std::move(*c));
}

double rms(std::span<const float> s) {
    double sum = 0;
    for (float x : s) sum += double{x} * x;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

TEST_F(CaptureTest, BothSourcesReachTheEncoderTheWorkerAndTheMeters) {
    const auto me = speak(dir_, "me", "Привет, это микрофон", "ru");
    const auto other = speak(dir_, "other", "А это системный звук", "ru+f3");

    auto mic = make_channel<SampleBlock>();
    auto sys = make_channel<SampleBlock>();
    auto speech = make_channel<SpeechChunk>();
    AudioCaptureParams p;
    p.mic_blocks = mic.sender;
    p.sys_blocks = sys.sender;
    p.speech = speech.sender;
    const auto started = Clock::now();
    p.started_at = started;
    AudioCapture capture = AudioCapture::start(std::move(p));

    std::uint32_t mic_peak = 0, sys_peak = 0;
    const auto watch = [&](test::ChildProcess& player) {
        while (player.running()) {
            mic_peak = std::max(mic_peak, capture.levels()->mic.load());
            sys_peak = std::max(sys_peak, capture.levels()->sys.load());
            std::this_thread::sleep_for(10ms);
        }
    };
    auto player = pulse_->play(me, "micfeed");
    watch(*player);
    const auto mic_done = Clock::now();
    player = pulse_->play(other, "speaker");
    watch(*player);
    const auto sys_done = Clock::now();
    // The system voice played after the microphone's, so the meter saw each in turn.
    EXPECT_GT(mic_peak, 500u);
    EXPECT_GT(sys_peak, 500u);

    capture.stop();
    const auto stopped = Clock::now();
    EXPECT_FALSE(capture.mic_error()->take());
    EXPECT_FALSE(capture.sys_error()->take());

    Received got;
    drain(mic, sys, speech, got);
    const double wall = std::chrono::duration<double>(stopped - started).count();
    // 48 kHz blocks cover the run in real time (the sink monitor may start a bit late).
    for (const auto* s : {&got.mic48, &got.sys48}) {
        const double seconds = static_cast<double>(s->size()) / 48000.0;
        EXPECT_GT(seconds, wall - 1.0);
        EXPECT_LT(seconds, wall + 0.1);
    }
    const auto at = [&](const std::vector<float>& s, Clock::time_point from, Clock::time_point to) {
        const auto a = static_cast<std::size_t>(std::chrono::duration<double>(from - started).count() * 48000);
        const auto b =
            std::min(s.size(), static_cast<std::size_t>(std::chrono::duration<double>(to - started).count() * 48000));
        return a < b ? rms(std::span<const float>(s).subspan(a, b - a)) : 0.0;
    };
    // Speech energy where each voice spoke, and the other source quiet then.
    EXPECT_GT(at(got.mic48, started, mic_done), 0.02);
    EXPECT_LT(at(got.sys48, started + 300ms, mic_done - 300ms), 0.001);
    EXPECT_GT(at(got.sys48, mic_done, sys_done), 0.02);
    EXPECT_LT(at(got.mic48, mic_done + 300ms, sys_done - 300ms), 0.001);

    // Speech chunks: 4000 samples each, both sources. Per source the stamps advance by
    // 250 ms, or to the wall clock where an emptied buffer took it again: near 250 ms
    // apart, give or take the delivery jitter.
    std::vector<std::uint64_t> mic_ms, sys_ms;
    for (const auto& c : got.chunks) {
        ASSERT_EQ(c.samples.size(), 4000u);
        (c.is_system ? sys_ms : mic_ms).push_back(c.start_ms);
    }
    for (const auto* ms : {&mic_ms, &sys_ms}) {
        ASSERT_GT(ms->size(), 8u);
        for (std::size_t i = 1; i < ms->size(); ++i) {
            EXPECT_GE((*ms)[i], (*ms)[i - 1] + 150);
            EXPECT_LE((*ms)[i], (*ms)[i - 1] + 750);
        }
        EXPECT_LT(ms->back(), static_cast<std::uint64_t>(wall * 1000));
    }
}

TEST_F(CaptureTest, StopEndsTheThreadsPromptly) {
    auto mic = make_channel<SampleBlock>();
    auto sys = make_channel<SampleBlock>();
    AudioCaptureParams p;
    p.mic_blocks = mic.sender;
    p.sys_blocks = sys.sender;
    AudioCapture capture = AudioCapture::start(std::move(p));
    // Both threads are in their capture loops once each has delivered a block.
    ASSERT_TRUE(test::wait_until([&] { return mic.receiver.try_recv().has_value(); }, 10s, "a microphone block"));
    ASSERT_TRUE(test::wait_until([&] { return sys.receiver.try_recv().has_value(); }, 10s, "a system-sound block"));
    const auto t0 = Clock::now();
    capture.stop();
    EXPECT_LT(Clock::now() - t0, 300ms);
}

TEST_F(CaptureTest, NoMicrophoneLeavesItsTextAndTheSystemSoundGoesOn) {
    ASSERT_TRUE(pulse_->pactl({"unload-module", "module-remap-source"}));
    auto sys = make_channel<SampleBlock>();
    AudioCaptureParams p;
    p.sys_blocks = sys.sender;
    AudioCapture capture = AudioCapture::start(std::move(p));
    std::optional<std::string> text;
    ASSERT_TRUE(test::wait_until([&] { return (text = capture.mic_error()->take()).has_value(); }, 10s));
    EXPECT_TRUE(text->starts_with("Микрофон: default capture device: ")) << *text;
    ASSERT_TRUE(test::wait_until([&] { return sys.receiver.try_recv().has_value(); }, 10s));
    capture.stop();
    EXPECT_FALSE(capture.sys_error()->take());
    ASSERT_TRUE(pulse_->pactl({"load-module", "module-remap-source", "master=micfeed.monitor", "source_name=mic"}));
    ASSERT_TRUE(pulse_->pactl({"set-default-source", "mic"}));
}

TEST_F(CaptureTest, ASourceThatGoesQuietIsReportedAndCapturedOn) {
    auto mic = make_channel<SampleBlock>();
    std::size_t samples = 0;
    const auto received = [&] {
        bool any = false;
        while (auto b = mic.receiver.try_recv()) {
            samples += b->size();
            any = true;
        }
        return any;
    };
    AudioCaptureParams p;
    p.use_sys = false;
    p.mic_blocks = mic.sender;
    const auto t0 = Clock::now();
    p.started_at = t0;
    AudioCapture capture = AudioCapture::start(std::move(p));
    ASSERT_TRUE(test::wait_until(received, 10s));
    ASSERT_TRUE(pulse_->pactl({"suspend-source", "mic", "1"}));
    std::optional<std::string> text;
    ASSERT_TRUE(test::wait_until([&] { return (text = capture.mic_error()->take()).has_value(); }, 15s));
    EXPECT_EQ(*text, "Микрофон: устройство перестало присылать звук");
    received();
    const std::size_t before = samples;
    ASSERT_TRUE(pulse_->pactl({"suspend-source", "mic", "0"}));
    ASSERT_TRUE(test::wait_until([&] { return received() && samples > before; }, 10s));
    // The quiet stretch became silence: the stream still covers the whole run.
    const double covered = static_cast<double>(samples) / 48000.0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GT(covered, elapsed - 0.5);
    EXPECT_LT(covered, elapsed + 0.05);
    capture.stop();
}

// Amplitude of the `hz` component of 48 kHz samples.
double tone_amplitude(std::span<const float> s, double hz) {
    double i = 0, q = 0;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0;
        i += s[n] * std::cos(phase);
        q += s[n] * std::sin(phase);
    }
    return s.empty() ? 0 : 2 * std::hypot(i, q) / static_cast<double>(s.size());
}

// The strongest 10 ms of the tone. A busy machine leaves gaps in the stream; a gap
// shifts the phase after it, and one sum over the whole span would cancel itself.
double tone_peak_amplitude(std::span<const float> s, double hz) {
    constexpr std::size_t kWindow = 480;
    double peak = 0;
    for (std::size_t at = 0; at + kWindow <= s.size(); at += kWindow)
        peak = std::max(peak, tone_amplitude(s.subspan(at, kWindow), hz));
    return peak;
}

TEST_F(CaptureTest, TheDenoiserAttachesLateOnceItsModelIsLoaded) {
    // A 12 kHz tone: the dry microphone keeps it; denoised, the sound goes through
    // 16 kHz, which cannot carry 12 kHz, and comes back without it.
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_EQ(
        test::run_process(
            {{"sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "20", "sine", "12000", "vol", "0.3"}}, 30s)
            .status,
        0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto model = std::make_shared<DenoiserModelSlot>([released] {
        released.wait();  // the model "loads" only when the test says so
        return load_denoiser_model(embedded_denoiser_model());
    });
    auto mic = make_channel<SampleBlock>();
    std::vector<float> got;
    const auto collect = [&](std::size_t n) {
        got.clear();
        return test::wait_until(
            [&] {
                while (auto b = mic.receiver.try_recv()) got.insert(got.end(), b->begin(), b->end());
                return got.size() >= n;
            },
            10s);
    };
    auto player = pulse_->play(tone, "micfeed");
    AudioCaptureParams p;
    p.use_sys = false;
    p.mic_blocks = mic.sender;
    p.denoise = true;
    p.strength = 1.0f;
    p.denoiser_model = model;
    AudioCapture capture = AudioCapture::start(std::move(p));

    // Dry until the model is there: the tone goes through as captured.
    ASSERT_TRUE(test::wait_until([&] { return capture.levels()->mic.load() > 300; }, 10s));
    ASSERT_TRUE(collect(0));  // what came before the tone
    ASSERT_TRUE(collect(24000));
    const double dry = tone_peak_amplitude(std::span<const float>(got).last(9600), 12000);
    EXPECT_GT(dry, 0.1);

    release.set_value();
    ASSERT_TRUE(test::wait_until([&] { return model->settled(); }, 10s));
    ASSERT_TRUE(collect(24000));  // what was captured around the attach
    ASSERT_TRUE(collect(24000));
    const double wet = tone_peak_amplitude(std::span<const float>(got).last(9600), 12000);
    EXPECT_LT(wet, dry / 5) << "dry " << dry << ", denoised " << wet;
    capture.stop();
}

TEST(CaptureWithoutServer, BothSourcesSayWhy) {
    test::TempDir dir;
    test::ScopedEnv env("PULSE_SERVER", "unix:" + (dir / "none").string());
    AudioCapture capture = AudioCapture::start(AudioCaptureParams{});
    std::optional<std::string> mic, sys;
    ASSERT_TRUE(test::wait_until(
        [&] {
            if (!mic) mic = capture.mic_error()->take();
            if (!sys) sys = capture.sys_error()->take();
            return mic && sys;
        },
        10s));
    EXPECT_TRUE(mic->starts_with("Микрофон: default capture device: ")) << *mic;
    EXPECT_TRUE(sys->starts_with("Системный звук: default render device for loopback: ")) << *sys;
}

// Last: it kills the shared daemon.
TEST_F(CaptureTest, ZServerKilledMidRunEndsBothSourcesWithAText) {
    auto mic = make_channel<SampleBlock>();
    auto sys = make_channel<SampleBlock>();
    AudioCaptureParams p;
    p.mic_blocks = mic.sender;
    p.sys_blocks = sys.sender;
    AudioCapture capture = AudioCapture::start(std::move(p));
    // Both past their set-up, so what ends them is the server going away.
    ASSERT_TRUE(test::wait_until([&] { return mic.receiver.try_recv().has_value(); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return sys.receiver.try_recv().has_value(); }, 10s));
    pulse_->kill();
    std::optional<std::string> mic_text, sys_text;
    ASSERT_TRUE(test::wait_until(
        [&] {
            if (!mic_text) mic_text = capture.mic_error()->take();
            if (!sys_text) sys_text = capture.sys_error()->take();
            return mic_text && sys_text;
        },
        10s));
    EXPECT_TRUE(mic_text->starts_with("Микрофон: capture stopped: ")) << *mic_text;
    EXPECT_TRUE(sys_text->starts_with("Системный звук: capture stopped: ")) << *sys_text;
    capture.stop();
}

}  // namespace
}  // namespace zt
