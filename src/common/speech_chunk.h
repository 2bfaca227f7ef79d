#pragma once
// 250 ms of 16 kHz mono speech from one capture source, stamped by the capture clock.
#include <cstdint>
#include <vector>

namespace zt {

inline constexpr int kSpeechSampleRate = 16000;
inline constexpr std::size_t kSpeechChunkSamples = 4000;

struct SpeechChunk {
    std::vector<float> samples;  // kSpeechChunkSamples values
    std::uint64_t start_ms = 0;  // from the recording's start instant
    bool is_system = false;      // system sound (remote speakers) rather than the microphone
};

}  // namespace zt
