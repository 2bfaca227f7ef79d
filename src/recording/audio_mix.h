#pragma once
// Builds one 20 ms mono frame from the pending microphone and system samples.
#include <cstddef>
#include <span>
#include <vector>

namespace zt {

inline constexpr std::size_t kAudioFrameSamples = 960;  // 20 ms at 48 kHz

// Decides whether a frame is due and builds it into `frame` (960 samples),
// taking the used samples off the front of the pending vectors.
// Microphone alone is not clamped; anything with system sound in it is clamped
// to -1..1. With both sources on, a source that has no full frame yet stays
// pending and the other one is used alone. Returns false when no frame is due.
bool mix_frame(bool use_mic, bool use_sys, std::vector<float>& mic_pending, std::vector<float>& sys_pending,
               std::span<float, kAudioFrameSamples> frame);

}  // namespace zt
