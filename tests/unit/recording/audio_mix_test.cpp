/*
 * mix_frame takes one frame of kAudioFrameSamples samples from each source in use, erases what it
 * took from the front of that buffer, and writes either their sum or the lone source into the
 * frame. It returns false and consumes nothing when no source in use holds a full frame; when only
 * one of them does, that one goes alone. A microphone frame without system sound is left
 * unclamped, while any frame holding system sound is clamped to [-1, 1].
 */
#include "recording/audio_mix.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace zt {
namespace {

std::vector<float> samples(std::size_t n, float v) { return std::vector<float>(n, v); }

TEST(MixFrame, DecisionTable) {
    struct Case {
        const char* name;
        bool use_mic, use_sys;
        std::vector<float> mic, sys;
        std::optional<float> value;  // every sample of the frame, or no frame
        std::size_t mic_left, sys_left;
    };
    std::vector<Case> cases{
        {"mic alone, not a full frame", true, false, samples(959, 0.5f), {}, {}, 959, 0},
        {"mic alone is not clamped", true, false, samples(960, 1.3f), {}, 1.3f, 0, 0},
        {"both: the sum is clamped", true, true, samples(960, 0.8f), samples(960, 0.6f), 1.0f, 0, 0},
        {"both: negative sum clamped too", true, true, samples(960, -0.8f), samples(960, -0.6f), -1.0f, 0, 0},
        {"both: silent system sound adds nothing", true, true, samples(960, 0.25f), samples(960, 0.0f), 0.25f, 0, 0},
        {"both: system short, mic alone and unclamped", true, true, samples(960, 1.3f), samples(500, 0.1f), 1.3f, 0,
         500},
        {"both: mic short, system alone and clamped", true, true, samples(100, 0.1f), samples(960, 1.5f), 1.0f, 100, 0},
        {"both short", true, true, samples(959, 0.1f), samples(959, 0.1f), {}, 959, 959},
        {"system alone is clamped", false, true, {}, samples(960, -1.7f), -1.0f, 0, 0},
        {"system alone, not a full frame", false, true, {}, samples(959, 0.2f), {}, 0, 959},
        {"a source not in use is ignored even with samples", false, true, samples(960, 0.5f), samples(960, 0.25f),
         0.25f, 960, 0},
        {"neither in use", false, false, samples(960, 0.5f), samples(960, 0.5f), {}, 960, 960},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<float, kAudioFrameSamples> frame;
        // The value 9.0 matches no expected value, so any sample left unwritten in a made frame
        // fails the check below.
        frame.fill(9.0f);
        bool made = mix_frame(c.use_mic, c.use_sys, c.mic, c.sys, frame);
        ASSERT_EQ(made, c.value.has_value());
        if (made) {
            for (float s : frame) ASSERT_FLOAT_EQ(s, *c.value);
        }
        EXPECT_EQ(c.mic.size(), c.mic_left);
        EXPECT_EQ(c.sys.size(), c.sys_left);
    }
}

TEST(MixFrame, TakesSamplesInOrderAndKeepsTheRestAtTheFront) {
    // Sample i holds i / 10000, so each frame position can be traced back to its source index:
    // 2500 samples make two frames and leave 580.
    std::vector<float> mic(2500), sys;
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = static_cast<float>(i) / 10000.0f;
    std::array<float, kAudioFrameSamples> frame;
    ASSERT_TRUE(mix_frame(true, false, mic, sys, frame));
    EXPECT_FLOAT_EQ(frame[0], 0.0f);
    EXPECT_FLOAT_EQ(frame[959], 0.0959f);
    ASSERT_EQ(mic.size(), 1540u);
    // 1540 = 2500 − 960, and the first sample left is sample 960, whose value is 0.096.
    EXPECT_FLOAT_EQ(mic[0], 0.096f);
    ASSERT_TRUE(mix_frame(true, false, mic, sys, frame));
    EXPECT_FLOAT_EQ(frame[0], 0.096f);
    EXPECT_FALSE(mix_frame(true, false, mic, sys, frame));  // 580 left
}

}  // namespace
}  // namespace zt
