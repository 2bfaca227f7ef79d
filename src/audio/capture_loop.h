#pragma once
// One capture thread's work: read the device's packets, turn them into mono
// float, and fan them out to the Opus stage (48 kHz blocks), the live
// transcription worker (250 ms chunks at 16 kHz) and the level meter. On the
// microphone the denoiser, once its model is loaded, replaces the dry signal.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture_cells.h"
#include "common/channel.h"
#include "common/error.h"
#include "common/speech_chunk.h"
#include "platform/api/audio_capture.h"

namespace zt {

class Denoiser;
class DenoiserModelSlot;

// Mono 32-bit float samples at 48000 Hz, of whatever length one packet gives.
using SampleBlock = std::vector<float>;

inline constexpr std::uint32_t kEncoderRate = 48000;
// A source that delivered nothing for longer than this (a late start, a stall, a
// suspended device) has the gap filled with silence, so the audio track, which is
// timed by its sample count, stays in step with the video.
inline constexpr std::uint64_t kMaxGapSamples = kEncoderRate / 10;
inline constexpr auto kCaptureWait = std::chrono::milliseconds(25);
// A source that delivers nothing for this long is reported once (a PulseAudio
// monitor may take 2 s to start; a suspended or stuck device never delivers).
inline constexpr auto kSilentSourceLimit = std::chrono::seconds(5);
inline constexpr std::string_view kSilentSourceText = "устройство перестало присылать звук";

struct CaptureJob {
    std::optional<Sender<SampleBlock>> encoder;        // none in a transcription-only run
    std::optional<Sender<SpeechChunk>> speech;         // none without live transcription
    std::chrono::steady_clock::time_point started_at;  // time zero of the chunk clock
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint32_t>> level = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<CaptureErrorSlot> error = std::make_shared<CaptureErrorSlot>();
    bool denoise = false;  // microphone only
    float strength = 1.0f;
    // Where the denoiser's model comes from: the program's embedded one when empty.
    std::shared_ptr<DenoiserModelSlot> denoiser_model;
};

// Interleaved packet bytes to one mono block at the device rate: channels averaged
// and clamped to -1..1, 16-bit read as integers, 32-bit as floats or integers by
// the format's kind, a trailing partial frame dropped. False for any other sample
// width (the packet is discarded).
bool packet_to_mono(std::span<const std::uint8_t> bytes, const platform::AudioFormat& format, std::vector<float>& out);

// Collects 16 kHz samples into 4000-sample chunks stamped by the capture clock:
// the clock is taken when a chunk starts into an empty buffer and advances by
// 250 ms per chunk sent.
class SpeechChunker {
public:
    explicit SpeechChunker(std::uint64_t clock_ms) : clock_ms_(clock_ms) { pending_.reserve(2 * kSpeechChunkSamples); }
    // `now_ms` is read only when the buffer is empty.
    template <typename Now, typename Emit>
    void push(std::span<const float> block, bool is_system, Now now_ms, Emit emit) {
        if (block.empty()) return;
        if (pending_.empty()) clock_ms_ = now_ms();
        pending_.insert(pending_.end(), block.begin(), block.end());
        std::size_t used = 0;
        while (pending_.size() - used >= kSpeechChunkSamples) {
            const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(used);
            emit(SpeechChunk{{first, first + kSpeechChunkSamples}, clock_ms_, is_system});
            clock_ms_ += 250;
            used += kSpeechChunkSamples;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    }
    std::size_t pending() const { return pending_.size(); }

private:
    std::vector<float> pending_;
    std::uint64_t clock_ms_;
};

// Converts, routes, measures and sends one packet. Holds the speech chunker
// and the reusable mono buffer of one capture thread.
class PacketRouter {
public:
    PacketRouter(platform::AudioFormat format, bool is_system, std::uint64_t clock_ms)
        : format_(format), is_system_(is_system), chunker_(clock_ms) {}

    // The packet's level, or nothing when it gave no frames (nothing was sent then).
    // `now_ms` is the time since the recording start at which the packet was read.
    std::optional<std::uint32_t> route(std::span<const std::uint8_t> bytes, Denoiser* denoiser, const CaptureJob& job,
                                       std::uint64_t now_ms);
    // 48 kHz samples sent so far, filled gaps included.
    std::uint64_t encoded_samples() const { return sent48_; }

private:
    std::uint64_t sent48_ = 0;
    platform::AudioFormat format_;
    bool is_system_;
    SpeechChunker chunker_;
    std::vector<float> mono_;
};

// Runs until the job's stop flag. Fails only in set-up, with the stream's text
// ("default capture device: ..."), or when the stream ends under it
// ("capture stopped: ..."). A source that goes quiet for kSilentSourceLimit is
// reported in the error slot and captured on.
Result<> capture_loop(CaptureJob& job, bool is_system);

// The thread body: capture_loop, and on failure a warning plus "Микрофон: {error}"
// or "Системный звук: {error}" in the job's error slot.
void run_capture_thread(CaptureJob job, bool is_system);

}  // namespace zt
