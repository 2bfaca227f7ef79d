/*
 * Drives AutoGain with square-wave hops of known RMS to check three things: the gain settles to
 * the speech level, it is held at 1 for loud speech, and it freezes on near-silence. Then checks
 * soft_limit's curve above 0.85 and the overlap property of the 320-point denoiser window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/auto_gain.h"
#include "audio/denoiser_window.h"

namespace zt {
namespace {

// A hop whose rms is exactly `rms`: a square wave of that amplitude.
std::vector<float> square_hop(float rms) {
    std::vector<float> hop(160);
    // Alternating +rms and -rms makes every squared sample equal rms squared, so the hop's RMS is
    // exactly rms.
    for (size_t i = 0; i < hop.size(); ++i) hop[i] = i % 2 ? rms : -rms;
    return hop;
}

TEST(AutoGain, GainFollowsTheSpeechLevel) {
    struct Case {
        const char* name;
        float start_rms;  // level of the first 2 s, to move the gain away from 2
        float rms;        // level that follows for 1.5 s
        float gain_min, gain_max;
    };
    const Case cases[] = {
        {"rms 0.06 keeps the initial gain", 0.06f, 0.06f, 1.999f, 2.001f},
        {"rms 0.01 climbs to the ceiling within 1.5 s", 0.06f, 0.01f, 5.9f, 6.0f},
        {"loud speech never attenuates", 0.06f, 0.5f, 1.0f, 1.0001f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoGain g;
        // 200 hops of 160 samples are the 2 s of the comment above, so each hop stands for 10 ms.
        for (int i = 0; i < 200; ++i) {
            auto hop = square_hop(c.start_rms);
            g.apply(hop);
        }
        for (int i = 0; i < 150; ++i) {
            auto hop = square_hop(c.rms);
            g.apply(hop);
        }
        EXPECT_GE(g.gain(), c.gain_min);
        EXPECT_LE(g.gain(), c.gain_max);
    }
}

TEST(AutoGain, SilenceFreezesGainAndEnvelope) {
    AutoGain g;
    for (int i = 0; i < 60; ++i) {
        auto hop = square_hop(0.01f);
        g.apply(hop);
    }
    // Sixty quiet hops already lift the gain past 2.5, so a frozen value can be told apart from
    // the starting 2.
    const float gain = g.gain(), envelope = g.envelope();
    ASSERT_GT(gain, 2.5f);
    for (float level : {0.0f, 0.001f, 0.003f}) {
        auto hop = square_hop(level);
        g.apply(hop);
        EXPECT_EQ(g.gain(), gain) << level;
        EXPECT_EQ(g.envelope(), envelope) << level;
        // hop[1] is the +level sample, so the output is the input times the unchanged gain.
        EXPECT_FLOAT_EQ(hop[1], level * gain);
    }
}

TEST(AutoGain, SoftLimiterBendsAbove085) {
    const struct {
        float in, out;
    } cases[] = {
        {0.5f, 0.5f},
        {0.85f, 0.85f},
        {1.0f, 0.85f + 0.15f * std::tanh(1.0f)},  // 0.5 at gain 2: about 0.964
        {-1.0f, -(0.85f + 0.15f * std::tanh(1.0f))},
        {50.0f, 1.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(soft_limit(c.in), c.out, 1e-6f) << c.in;
    EXPECT_NEAR(soft_limit(1.0f), 0.964f, 0.0005f);
    EXPECT_LE(soft_limit(3.0f), 1.0f);  // reaches 1 only where float rounds tanh to 1
}

TEST(DenoiserWindow, IsPowerComplementaryAndSymmetric) {
    const auto& w = vorbis_window();
    for (size_t n = 0; n < 160; ++n) {
        // Squares of samples half a window apart sum to 1, so with a 160-sample hop the overlapped
        // windows keep the power constant.
        EXPECT_NEAR(w[n] * w[n] + w[n + 160] * w[n + 160], 1.0f, 1e-6f) << n;
        EXPECT_FLOAT_EQ(w[n], w[319 - n]) << n;
    }
    EXPECT_GT(w[0], 0.0f);
    EXPECT_LT(w[0], 0.001f);
}

}  // namespace
}  // namespace zt
