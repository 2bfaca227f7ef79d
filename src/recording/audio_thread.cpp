#include "recording/audio_thread.h"

#include <array>
#include <chrono>
#include <optional>

#include "common/logging.h"
#include "recording/audio_mix.h"
#include "recording/opus_encoder.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::webm";
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr std::size_t kMaxPacketBytes = 4000;
constexpr std::uint64_t kFrameMs = 20;
// How long a frame of one source waits for the other source's samples. Beyond it the
// frame goes alone and the late source owes that frame's samples.
constexpr auto kMaxSourceWait = std::chrono::milliseconds(150);

// One source's samples on their way to the mixer. Samples for frames already
// encoded without this source are dropped as they arrive, so a source that fell
// behind rejoins in step with the frame count (the track's clock), and the track
// never grows longer than the recording.
struct SourceQueue {
    std::vector<float> pending;
    std::size_t owed = 0;

    void take_waiting(Receiver<SampleBlock>& rx) {
        while (auto block = rx.try_recv()) {
            std::size_t skip = std::min(owed, block->size());
            owed -= skip;
            pending.insert(pending.end(), block->begin() + static_cast<std::ptrdiff_t>(skip), block->end());
        }
    }
    bool ready() const { return pending.size() >= kAudioFrameSamples; }
    // A frame goes out without this source: what it has of that frame, and what
    // is still to come of it, is dropped.
    void skip_frame() {
        owed += kAudioFrameSamples - pending.size();
        pending.clear();
    }
};

}  // namespace

Result<AudioThreadStats> run_audio_thread(AudioThreadInput in, std::atomic<std::uint64_t>* frames_encoded) {
    auto encoder = OpusFrameEncoder::create();
    if (!encoder) return std::unexpected(std::move(encoder.error()));

    AudioThreadStats stats;
    std::vector<std::uint8_t> packet(kMaxPacketBytes, 0);
    SourceQueue mic, sys;
    std::array<float, kAudioFrameSamples> frame{};
    std::uint64_t audio_ms = 0;
    // Since when one source's frame has been waiting for the other's.
    std::optional<std::chrono::steady_clock::time_point> waiting_since;

    while (!in.stop_flag->load(std::memory_order_acquire)) {
        if (in.use_mic) mic.take_waiting(in.mic_blocks);
        if (!in.use_mic && !in.use_sys) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        if (in.use_sys) sys.take_waiting(in.sys_blocks);
        if (in.use_mic && in.use_sys && mic.ready() != sys.ready()) {
            // Capture threads deliver in packets of their own; a short lag is jitter.
            const auto now = std::chrono::steady_clock::now();
            if (!waiting_since) waiting_since = now;
            if (now - *waiting_since < kMaxSourceWait) {
                std::this_thread::sleep_for(kPollInterval);
                continue;
            }
            (mic.ready() ? sys : mic).skip_frame();
        } else {
            waiting_since.reset();
        }
        if (!mix_frame(in.use_mic, in.use_sys, mic.pending, sys.pending, frame)) {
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
        if (frames_encoded) frames_encoded->store(stats.frames_encoded, std::memory_order_release);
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
