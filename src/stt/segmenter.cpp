/*
 * Splits a stream of 250 ms chunks into speech segments by their RMS energy, one push call per
 * chunk. While idle it keeps the last two quiet chunks as pre-roll. The first voiced chunk
 * prepends that pre-roll to the buffer and records where the voice begins. A segment is emitted as
 * final after three silent chunks in a row, or once it reaches the maximum length. While it grows,
 * a partial copy is emitted every five voiced chunks. leave_speech resets the counters and the
 * buffer after a final.
 */
#include "stt/segmenter.h"

#include <cmath>

namespace zt {
namespace {
constexpr std::size_t kPreRollChunks = 2;
constexpr std::uint64_t kChunkMs = 250;
constexpr int kSilentChunksToEnd = 3;
constexpr int kVoicedChunksPerPartial = 5;
}  // namespace

// Sums squares in double; an empty span gives 0, so it counts as silent.
float chunk_rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

void Segmenter::leave_speech() {
    // Clearing after a move gives a known empty buffer; the pre-roll is already empty because
    // entering speech drains it.
    buffer_.clear();
    voice_offset_ = 0;
    in_speech_ = false;
    voiced_count_ = 0;
    silent_count_ = 0;
}

SegmenterResult Segmenter::push(std::span<const float> samples, std::uint64_t start_ms) {
    SegmenterResult result;
    result.voiced = chunk_rms(samples) >= kVoicedRms;

    if (result.voiced) {
        if (!in_speech_) {
            // The start is moved back by the pre-roll it holds: a chunk at 1000 ms with two
            // pre-roll chunks starts the segment at 500 ms, clamped at 0.
            const std::uint64_t back = kChunkMs * pre_roll_.size();
            segment_start_ms_ = start_ms > back ? start_ms - back : 0;
            for (const auto& chunk : pre_roll_) buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
            voice_offset_ = buffer_.size();
            pre_roll_.clear();
            in_speech_ = true;
            voiced_count_ = 0;
        }
        silent_count_ = 0;
        ++voiced_count_;
        buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    } else if (!in_speech_) {
        // Keeps at most kPreRollChunks quiet chunks, dropping the oldest.
        if (pre_roll_.size() >= kPreRollChunks) pre_roll_.pop_front();
        pre_roll_.emplace_back(samples.begin(), samples.end());
        // Quiet chunks outside speech never reach the end or partial checks below.
        return result;
    } else {
        ++silent_count_;
        buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    }

    // A segment ended by silence but shorter than kMinSegmentSamples is dropped without a final,
    // yet the state is still reset.
    if (silent_count_ >= kSilentChunksToEnd) {
        if (buffer_.size() >= kMinSegmentSamples)
            result.final = SegmentPiece{std::move(buffer_), segment_start_ms_, voice_offset_};
        leave_speech();
    } else if (buffer_.size() >= kMaxSegmentSamples) {
        result.final = SegmentPiece{std::move(buffer_), segment_start_ms_, voice_offset_};
        leave_speech();
    } else if (voiced_count_ >= kVoicedChunksPerPartial && buffer_.size() >= kPartialMinSamples) {
        // Copied, not moved, because the segment keeps growing. Resetting voiced_count_ spaces
        // partials five voiced chunks apart; silent chunks do not count toward it.
        result.partial = SegmentPiece{buffer_, segment_start_ms_, voice_offset_};
        voiced_count_ = 0;
    }
    return result;
}

}  // namespace zt
