#include "stt/speaker_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "speech_audio.h"

namespace zt {
namespace {

SpeakerFeatures basis(std::size_t i, std::size_t j = 16, float mix = 0.0f) {
    SpeakerFeatures v{};
    v[i] = 1.0f;
    if (j < 16) {
        v[j] = mix;
        const float n = std::sqrt(1.0f + mix * mix);
        v[i] /= n;
        v[j] /= n;
    }
    return v;
}

float length(const SpeakerFeatures& v) {
    float s = 0;
    for (float f : v) s += f * f;
    return std::sqrt(s);
}

std::vector<float> tone(double hz, std::size_t n, float amp = 0.3f) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 16000.0));
    return x;
}

TEST(SpeakerFeatures, ShortSegmentGetsTheFixedVector) {
    for (std::size_t n : {0u, 1u, 319u}) {
        EXPECT_EQ(speaker_features(std::vector<float>(n, 0.5f)), basis(0)) << n;
    }
    EXPECT_NE(speaker_features(std::vector<float>(320, 0.5f)), basis(0));
}

TEST(SpeakerFeatures, UnitLengthAndPitchFeature) {
    const SpeakerFeatures low = speaker_features(tone(120, 8000));
    const SpeakerFeatures high = speaker_features(tone(300, 8000));
    EXPECT_NEAR(length(low), 1.0f, 1e-5);
    EXPECT_NEAR(length(high), 1.0f, 1e-5);
    // v[13] grows with pitch; v[12] (zero crossings) too.
    EXPECT_LT(low[13], high[13]);
    EXPECT_LT(low[12], high[12]);
}

TEST(SpeakerFeatures, OnlyTheFirstHalfSecondCounts) {
    std::vector<float> a = tone(200, 8000);
    std::vector<float> b = a;
    b.resize(16000, 0.9f);  // a loud tail past 0.5 s changes nothing
    EXPECT_EQ(speaker_features(a), speaker_features(b));
}

TEST(SpeakerClusters, JoinsAboveThresholdAndUpdatesCentroid) {
    SpeakerClusters c;
    EXPECT_EQ(c.assign(basis(0)), 1u);
    // cos = 1/sqrt(1.09) = 0.958 >= 0.86: same speaker.
    EXPECT_EQ(c.assign(basis(0, 1, 0.3f)), 1u);
    ASSERT_EQ(c.speakers.size(), 1u);
    EXPECT_EQ(c.speakers[0].count, 2u);
    EXPECT_NEAR(length(c.speakers[0].centroid), 1.0f, 1e-5);
    EXPECT_GT(c.speakers[0].centroid[1], 0.0f);
    // cos = 1/sqrt(1.5625) = 0.8 < 0.86 with the original; a new speaker.
    EXPECT_EQ(c.assign(basis(2)), 2u);
}

TEST(SpeakerClusters, SeventhVoiceJoinsTheClosest) {
    SpeakerClusters c;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(c.assign(basis(i)), i + 1);
    // Far from every speaker (cos 0.45 with speaker 4), yet no seventh speaker.
    EXPECT_EQ(c.assign(basis(10, 3, 0.5f)), 4u);
    EXPECT_EQ(c.speakers.size(), 6u);
    EXPECT_EQ(c.speakers[3].count, 2u);
    // Equal similarity to all: the first speaker wins.
    EXPECT_EQ(c.assign(basis(12)), 1u);
}

TEST(SpeakerLabel, BySourceAndSetting) {
    const std::vector<float> voice = tone(150, 8000);
    SpeakerClusters off;
    EXPECT_EQ(speaker_label(off, false, voice), "Я");
    EXPECT_EQ(speaker_label(off, true, voice), "Собеседник");
    EXPECT_TRUE(off.speakers.empty());
    SpeakerClusters on;
    on.enabled = true;
    EXPECT_EQ(speaker_label(on, false, voice), "Я");
    EXPECT_TRUE(on.speakers.empty());  // the microphone never enters the model
    EXPECT_EQ(speaker_label(on, true, voice), "Собеседник 1");
}

TEST(SpeakerLabel, DistinctVoicesGetDistinctNumbers) {
#ifdef _WIN32
    GTEST_SKIP() << "the voices come from espeak-ng and sox, which run on the host, not under Wine";
#endif
    // The fingerprint is coarse (the first 0.5 s, mostly spectral shape), so the
    // phrase is kept the same and the voices differ clearly: a low male voice and
    // a high female one (similarity 0.85 < 0.86); the low voice then says another
    // phrase (0.98 with itself).
    const auto low = test::synth_speech("Мама мыла раму", "ru", 0);
    const auto high = test::synth_speech("Мама мыла раму", "ru+f5", 99);
    const auto low_again = test::synth_speech("Мы мыли раму", "ru", 0);
    ASSERT_FALSE(low.empty());
    ASSERT_FALSE(high.empty());
    ASSERT_FALSE(low_again.empty());
    SpeakerClusters c;
    c.enabled = true;
    EXPECT_EQ(speaker_label(c, true, low), "Собеседник 1");
    EXPECT_EQ(speaker_label(c, true, high), "Собеседник 2");
    EXPECT_EQ(speaker_label(c, true, low_again), "Собеседник 1");
    EXPECT_EQ(c.speakers[0].count, 2u);
}

}  // namespace
}  // namespace zt
