#pragma once
// Speaker labels: "Я" for the microphone; system sound is "Собеседник", or with
// diarization "Собеседник {n}" by clustering a 16-value voice fingerprint.
#include <array>
#include <span>
#include <string>
#include <vector>

namespace zt {

using SpeakerFeatures = std::array<float, 16>;

inline constexpr float kSpeakerSimilarity = 0.86f;
inline constexpr std::size_t kMaxSpeakers = 6;

// Spectral shape, zero crossings, pitch and loudness of the first 0.5 s, unit length.
SpeakerFeatures speaker_features(std::span<const float> samples);

struct Speaker {
    SpeakerFeatures centroid{};
    std::uint32_t count = 0;
};

struct SpeakerClusters {
    std::vector<Speaker> speakers;
    bool enabled = false;  // multi_speaker_diarization

    // Number (1-based) of the speaker this fingerprint belongs to; learns from it.
    std::size_t assign(const SpeakerFeatures& v);
};

std::string speaker_label(SpeakerClusters& clusters, bool is_system, std::span<const float> samples);

}  // namespace zt
