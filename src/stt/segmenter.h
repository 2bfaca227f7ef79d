#pragma once
// Cuts one source's 250 ms chunks into speech segments by energy: up to 500 ms of
// pre-roll, 750 ms of silence ends a segment, 6 s at most, interim copies while it grows.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace zt {

inline constexpr float kVoicedRms = 0.003f;
inline constexpr std::size_t kMinSegmentSamples = 8000;   // 0.5 s
inline constexpr std::size_t kMaxSegmentSamples = 96000;  // 6 s
inline constexpr std::size_t kPartialMinSamples = 16000;  // 1 s

struct SegmentPiece {
    std::vector<float> samples;
    std::uint64_t start_ms = 0;
    std::size_t voice_offset = 0;  // pre-roll samples before the first voiced chunk
};

struct SegmenterResult {
    bool voiced = false;
    std::optional<SegmentPiece> partial;  // the whole segment so far
    std::optional<SegmentPiece> final;
};

float chunk_rms(std::span<const float> samples);

class Segmenter {
public:
    SegmenterResult push(std::span<const float> samples, std::uint64_t start_ms);

    bool in_speech() const { return in_speech_; }
    const std::vector<float>& buffer() const { return buffer_; }
    std::uint64_t segment_start_ms() const { return segment_start_ms_; }
    std::size_t voice_offset() const { return voice_offset_; }

private:
    void leave_speech();

    std::deque<std::vector<float>> pre_roll_;
    std::vector<float> buffer_;
    std::uint64_t segment_start_ms_ = 0;
    std::size_t voice_offset_ = 0;
    bool in_speech_ = false;
    int voiced_count_ = 0;
    int silent_count_ = 0;
};

}  // namespace zt
