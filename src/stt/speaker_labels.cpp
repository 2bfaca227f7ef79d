/*
 * Turns a segment into a 16-value voice fingerprint and groups fingerprints into numbered
 * speakers. speaker_features measures twelve Goertzel band powers, the zero-crossing rate, an
 * autocorrelation pitch, a low-to-high band ratio and the loudness. It then scales the vector to
 * unit length, so a dot product between two fingerprints is their cosine similarity.
 * SpeakerClusters::assign compares a fingerprint with running centroids and adds speakers until
 * six exist. speaker_label only does this for system sound when diarization is enabled.
 */
#include "stt/speaker_labels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace zt {
namespace {

// Band frequencies for v[0] to v[11], all below the 8000 Hz Nyquist limit of kRate.
constexpr std::array<double, 12> kBandHz{110, 160, 220, 310, 440, 620, 880, 1200, 1650, 2200, 2800, 3500};
constexpr double kRate = 16000.0;

// Goertzel recurrence for the power at one frequency without a full transform. Dividing by the
// length lets segments of different lengths compare; callers pass at least 320 samples, so the
// length is never zero.
double goertzel_power(std::span<const float> x, double freq) {
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * freq / kRate);
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(x.size());
}

// Pitch lag by autocorrelation over 75..355 Hz; 100 when nothing correlates.
std::size_t pitch_lag(std::span<const float> x) {
    // Uses at most the first 1024 samples. Lags 45 to 212 span 16000/45 = 355 Hz down to 16000/213
    // = 75 Hz. The upper lag is capped at half the window so each lag sums over at least len/2
    // products. With no positive correlation the lag stays 100, which is 160 Hz.
    const std::size_t len = std::min<std::size_t>(x.size(), 1024);
    const std::size_t hi = std::min<std::size_t>(len / 2, 213);
    std::size_t best_lag = 100;
    double best = 0.0;
    for (std::size_t lag = 45; lag < hi; ++lag) {
        double r = 0.0;
        for (std::size_t i = 0; i + lag < len; ++i) r += static_cast<double>(x[i]) * x[i + lag];
        if (r > best) {
            best = r;
            best_lag = lag;
        }
    }
    return best_lag;
}

void normalise(SpeakerFeatures& v) {
    double norm = 0.0;
    for (float f : v) norm += static_cast<double>(f) * f;
    norm = std::sqrt(norm);
    // Near-zero vectors are left as they are, avoiding a division by zero.
    if (norm > 0.000001) {
        for (float& f : v) f = static_cast<float>(f / norm);
    }
}

float dot(const SpeakerFeatures& a, const SpeakerFeatures& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * b[i];
    return static_cast<float>(s);
}

}  // namespace

SpeakerFeatures speaker_features(std::span<const float> samples) {
    SpeakerFeatures v{};
    // Under 320 samples (20 ms at kRate), every segment gets the same unit vector along the first
    // axis.
    if (samples.size() < 320) {
        v[0] = 1.0f;
        return v;
    }
    // Features use the first 8000 samples (0.5 s at kRate); pitch_lag is given the whole span but
    // looks at 1024 samples at most.
    const std::span<const float> head = samples.first(std::min<std::size_t>(samples.size(), 8000));
    const double m = static_cast<double>(head.size());

    for (std::size_t b = 0; b < kBandHz.size(); ++b) {
        const double power = goertzel_power(head, kBandHz[b]);
        // The log power is floored at -12 and shifted by +12, so every band feature is
        // non-negative.
        v[b] = static_cast<float>(std::max(std::log(power + 0.000001), -12.0) + 12.0);
    }
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < head.size(); ++i) {
        if ((head[i - 1] >= 0.0f) != (head[i] >= 0.0f)) ++crossings;
    }
    v[12] = static_cast<float>(20.0 * static_cast<double>(crossings) / m);
    // Maps 75 to 350 Hz onto 0 to 8: lag 100 gives 160 Hz, then 85/275 x 8 is about 2.47.
    const double pitch_hz = kRate / static_cast<double>(pitch_lag(samples));
    v[13] = static_cast<float>(8.0 * std::clamp((pitch_hz - 75.0) / 275.0, 0.0, 1.0));
    // Ratio of the four lowest bands to the five highest; the +1 keeps the non-negative
    // denominator from being zero.
    v[14] = 3.0f * (v[0] + v[1] + v[2] + v[3]) / (v[7] + v[8] + v[9] + v[10] + v[11] + 1.0f);
    double energy = 0.0;
    for (float x : head) energy += static_cast<double>(x) * x;
    v[15] = static_cast<float>(std::log(std::sqrt(energy / m) + 0.0001) + 10.0);
    normalise(v);
    return v;
}

std::size_t SpeakerClusters::assign(const SpeakerFeatures& v) {
    std::size_t best_i = 0;
    // Starts below -1, the lowest cosine two unit vectors can have, so the first speaker always
    // becomes the best.
    float best = -2.0f;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const float s = dot(v, speakers[i].centroid);
        if (s > best) {
            best = s;
            best_i = i;
        }
    }
    // Joins the nearest speaker when it is similar enough, or unconditionally once kMaxSpeakers
    // exist. Otherwise a new speaker starts, and with no speakers yet that is speaker 1.
    if (!speakers.empty() && (best >= kSpeakerSimilarity || speakers.size() >= kMaxSpeakers)) {
        Speaker& sp = speakers[best_i];
        const float n = static_cast<float>(sp.count);
        // Running mean weighted by the count: with count 3 the centroid becomes (3c + v)/4, then
        // it is rescaled to unit length.
        for (std::size_t k = 0; k < v.size(); ++k) sp.centroid[k] = (sp.centroid[k] * n + v[k]) / (n + 1.0f);
        normalise(sp.centroid);
        ++sp.count;
        return best_i + 1;
    }
    speakers.push_back(Speaker{v, 1});
    return speakers.size();
}

std::string speaker_label(SpeakerClusters& clusters, bool is_system, std::span<const float> samples) {
    // Microphone segments and system sound without diarization get fixed labels, so no features
    // are computed for them.
    if (!is_system) return "Я";
    if (!clusters.enabled) return "Собеседник";
    return fmt::format("Собеседник {}", clusters.assign(speaker_features(samples)));
}

}  // namespace zt
