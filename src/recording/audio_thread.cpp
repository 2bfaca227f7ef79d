#include "recording/audio_thread.h"

#include <array>
#include <chrono>

#include "common/logging.h"
#include "recording/audio_mix.h"
#include "recording/opus_encoder.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::webm";
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr std::size_t kMaxPacketBytes = 4000;
constexpr std::uint64_t kFrameMs = 20;

void take_waiting(Receiver<SampleBlock>& rx, std::vector<float>& pending) {
    while (auto block = rx.try_recv()) pending.insert(pending.end(), block->begin(), block->end());
}

}  // namespace

Result<AudioThreadStats> run_audio_thread(AudioThreadInput in) {
    auto encoder = OpusFrameEncoder::create();
    if (!encoder) return std::unexpected(std::move(encoder.error()));

    AudioThreadStats stats;
    std::vector<std::uint8_t> packet(kMaxPacketBytes, 0);
    std::vector<float> mic_pending, sys_pending;
    std::array<float, kAudioFrameSamples> frame{};
    std::uint64_t audio_ms = 0;

    while (!in.stop_flag->load(std::memory_order_acquire)) {
        if (in.use_mic) take_waiting(in.mic_blocks, mic_pending);
        if (!in.use_mic && !in.use_sys) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        if (in.use_sys) take_waiting(in.sys_blocks, sys_pending);
        if (!mix_frame(in.use_mic, in.use_sys, mic_pending, sys_pending, frame)) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        auto len = encoder->encode(frame, packet);
        if (!len) {
            // The 20 ms is lost and the timeline closes up behind it.
            ++stats.encode_failures;
            continue;
        }
        if (auto r = in.muxer.write_audio(audio_ms, {packet.data(), *len}); !r)
            return std::unexpected(std::move(r.error()).context("write audio packet"));
        ++stats.frames_encoded;
        audio_ms += kFrameMs;
    }
    return stats;
}

std::jthread spawn_audio_thread(AudioThreadInput input) {
    return std::jthread([in = std::move(input)]() mutable {
        auto r = run_audio_thread(std::move(in));
        if (!r) log::error(kTarget, "Opus audio encoder thread error", {{"error", r.error().chain()}});
    });
}

}  // namespace zt
