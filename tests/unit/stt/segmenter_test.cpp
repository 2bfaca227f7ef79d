#include "stt/segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zt {
namespace {

// 'v' voiced, '.' silent; chunk k starts at first_ms + 250 k.
struct Script {
    std::string_view chunks;
    std::uint64_t first_ms = 0;
    std::size_t chunk_samples = 4000;
};

struct Outcome {
    std::vector<std::pair<std::size_t, std::uint64_t>> finals;  // samples, start
    std::vector<std::pair<std::size_t, std::size_t>> partials;  // at chunk, samples
};

Outcome run(const Script& s) {
    Segmenter seg;
    Outcome out;
    for (std::size_t k = 0; k < s.chunks.size(); ++k) {
        std::vector<float> chunk(s.chunk_samples, s.chunks[k] == 'v' ? 0.1f : 0.0f);
        auto r = seg.push(chunk, s.first_ms + 250 * k);
        EXPECT_EQ(r.voiced, s.chunks[k] == 'v') << "chunk " << k;
        if (r.final) out.finals.emplace_back(r.final->samples.size(), r.final->start_ms);
        if (r.partial) out.partials.emplace_back(k, r.partial->samples.size());
    }
    return out;
}

using Finals = std::vector<std::pair<std::size_t, std::uint64_t>>;

TEST(Segmenter, FinalSegments) {
    const std::string continuous = ".." + std::string(50, 'v') + "...";
    const struct {
        const char* name;
        Script script;
        Finals finals;
    } cases[] = {
        // Two pre-roll chunks, the voiced one, three silent ones; 500 ms before the voice.
        {"single_voiced_chunk", {"....v...", 10000}, {{24000, 10500}}},
        // Nothing to roll back at the very start.
        {"voiced_at_start", {"v...", 0}, {{16000, 0}}},
        {"one_chunk_of_pre_roll", {".v...", 0}, {{20000, 0}}},
        // 6 s cut: 2 pre-roll + 22 voiced; the next piece starts without pre-roll.
        {"continuous_speech_cut_every_6s", {continuous, 0}, {{96000, 0}, {96000, 6000}, {28000, 12000}}},
        // Two silent chunks inside speech do not end it.
        {"short_pause_keeps_segment", {"v..v...", 0}, {{28000, 0}}},
        // Shorter than 0.5 s at the end of speech: dropped.
        {"below_half_second_dropped", {"v...", 0, 1000}, {}},
        {"half_second_kept", {"vvvvv...", 0, 1000}, {{8000, 0}}},
        {"silence_only", {"........", 0}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.script).finals, c.finals) << c.name;
}

TEST(Segmenter, PreRollBeforeTheRecordingStartIsClampedToZero) {
    // The capture clock may stamp the first chunks closer than 250 ms apart.
    Segmenter seg;
    const std::vector<float> silent(4000, 0.0f), voiced(4000, 0.1f);
    seg.push(silent, 0);
    seg.push(silent, 100);
    seg.push(voiced, 300);
    EXPECT_EQ(seg.segment_start_ms(), 0u);
    EXPECT_EQ(seg.buffer().size(), 12000u);
}

TEST(Segmenter, PartialAfterFiveVoicedChunksAndOneSecond) {
    // From the start: 5 voiced chunks = 20000 samples, then every further 5.
    Outcome o = run({std::string(12, 'v'), 0});
    EXPECT_EQ(o.partials, (std::vector<std::pair<std::size_t, std::size_t>>{{4, 20000}, {9, 40000}}));
    // Short chunks: 5 voiced chunks make only 0.5 s, so the partial waits for 1 s.
    Outcome s = run({std::string(16, 'v'), 0, 1000});
    EXPECT_EQ(s.partials, (std::vector<std::pair<std::size_t, std::size_t>>{{15, 16000}}));
}

TEST(Segmenter, PartialCountsVoicedChunksAcrossShortPauses) {
    EXPECT_TRUE(run({"vvvv", 0}).partials.empty());
    // Silent chunks inside speech are buffered but do not reset the voiced count.
    EXPECT_EQ(run({"vvvv..v", 0}).partials, (std::vector<std::pair<std::size_t, std::size_t>>{{6, 28000}}));
}

TEST(Segmenter, VoicedThresholdIsRms0003) {
    Segmenter seg;
    EXPECT_FALSE(seg.push(std::vector<float>(4000, 0.0029f), 0).voiced);
    EXPECT_TRUE(seg.push(std::vector<float>(4000, 0.0031f), 250).voiced);
    EXPECT_NEAR(chunk_rms(std::vector<float>{3.0f, -4.0f}), std::sqrt(12.5f), 1e-6);
}

TEST(Segmenter, MarksWhereTheVoiceBeginsAfterThePreRoll) {
    for (auto [script, offset] :
         {std::pair<std::string_view, std::size_t>{"....v...", 8000}, {".v...", 4000}, {"v...", 0}}) {
        Segmenter seg;
        std::optional<SegmentPiece> final;
        for (std::size_t k = 0; k < script.size(); ++k) {
            auto r = seg.push(std::vector<float>(4000, script[k] == 'v' ? 0.1f : 0.0f), 250 * k);
            if (r.final) final = std::move(r.final);
        }
        ASSERT_TRUE(final) << script;
        EXPECT_EQ(final->voice_offset, offset) << script;
    }
}

TEST(Segmenter, KeepsSpeechForFlushWhileInSpeech) {
    Segmenter seg;
    for (int k = 0; k < 3; ++k) seg.push(std::vector<float>(4000, 0.1f), 1000 + 250 * k);
    EXPECT_TRUE(seg.in_speech());
    EXPECT_EQ(seg.buffer().size(), 12000u);
    EXPECT_EQ(seg.segment_start_ms(), 1000u);
}

}  // namespace
}  // namespace zt
