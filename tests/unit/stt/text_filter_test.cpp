/*
 * Table tests for the speech-to-text text helpers: the phrase filter that rejects known
 * hallucinated lines, UTF-8 lower-casing, the gain chosen from a segment's peak, segment
 * preparation (silence gate, padding, gain, clamping), and the joining of segment texts that drops
 * blanks, invalid text and immediate repeats.
 */
#include "stt/text_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {
namespace {

struct FilterCase {
    const char* text;
    bool rejected;
};

TEST(HallucinationFilter, Table) {
    const FilterCase cases[] = {
        {"Продолжение следует...", true},  // contained, after lower-casing
        {"Спасибо за просмотр!", true},
        {"Субтитры сделал DimaTorzok", true},
        {"Редактор субтитров А.Семкин", true},
        {"[МУЗЫКА]", true},  // equal, after lower-casing
        {"(Музыка)", true},
        {"[BLANK_AUDIO]", true},
        {"[музыка] привет", false},  // equality only, not containment
        {"Спасибо за внимание", false},
        {"Привет, как дела?", false},
        {"ЁЛКИ, субтитрЫ", true},  // mixed case inside a word
    };
    // Each failure prints the case's text, so a broken row can be found in the table.
    for (const auto& c : cases) EXPECT_EQ(is_hallucination(c.text), c.rejected) << c.text;
}

TEST(LowerCase, CyrillicAndAsciiOnly) {
    // Only Cyrillic and ASCII capitals fold; the titlecase digraph and the emoji must come out
    // unchanged.
    EXPECT_EQ(lower_case_utf8("ПРИВЕТ Ёж ABC ǅ 🎙"), "привет ёж abc ǅ 🎙");
}

TEST(SegmentGain, Table) {
    // Below peak 0.25 the gain is 0.35 / peak with a cap of 6, so 0.1 gives 3.5; from 0.25 upward
    // the gain is 1.
    const std::pair<float, float> cases[] = {
        {0.05f, 6.0f},                                                           // 0.35 / 0.05 = 7, limited to 6
        {0.1f, 3.5f},  {0.2499f, 0.35f / 0.2499f}, {0.25f, 1.0f}, {0.3f, 1.0f},  // loud enough: untouched
    };
    for (auto [peak, gain] : cases) EXPECT_NEAR(segment_gain(peak), gain, 1e-5) << peak;
}

TEST(PrepareSegmentInput, SilenceGateAtPeak0003) {
    // Peaks under 0.003 and empty input give no value; exactly 0.003 passes the gate.
    EXPECT_FALSE(prepare_segment_input(std::vector<float>(16000, 0.002f)));
    EXPECT_FALSE(prepare_segment_input(std::vector<float>{}));
    EXPECT_TRUE(prepare_segment_input(std::vector<float>(16000, 0.003f)));
}

TEST(PrepareSegmentInput, PadsAmplifiesAndClamps) {
    // Peak 0.05 (negative): gain 6; quarter-second zeros either side.
    std::vector<float> x{0.01f, -0.05f, 0.02f};
    auto in = prepare_segment_input(x);
    ASSERT_TRUE(in);
    // 4000 zero samples are added on each side, 8000 in all.
    ASSERT_EQ(in->size(), 3u + 8000u);
    for (std::size_t i = 0; i < 4000; ++i) ASSERT_EQ((*in)[i], 0.0f);
    // Each sample is multiplied by the gain of 6: 0.01 becomes 0.06, -0.05 becomes -0.3 and 0.02
    // becomes 0.12.
    EXPECT_NEAR((*in)[4000], 0.06f, 1e-6);
    EXPECT_NEAR((*in)[4001], -0.3f, 1e-6);
    EXPECT_NEAR((*in)[4002], 0.12f, 1e-6);
    for (std::size_t i = 4003; i < in->size(); ++i) ASSERT_EQ((*in)[i], 0.0f);

    // Loud input keeps gain 1 and is clamped to [-1, 1].
    auto loud = prepare_segment_input(std::vector<float>{1.5f, -2.0f, 0.5f});
    ASSERT_TRUE(loud);
    // Peak 2.0 is above 0.25, so the gain stays 1; 1.5 and -2.0 are clamped to 1 and -1, and 0.5
    // is kept.
    EXPECT_EQ((*loud)[4000], 1.0f);
    EXPECT_EQ((*loud)[4001], -1.0f);
    EXPECT_EQ((*loud)[4002], 0.5f);
}

struct JoinCase {
    std::vector<std::string> parts;
    std::string joined;
};

TEST(JoinSegmentTexts, Table) {
    // A single byte that is invalid as UTF-8, which the join is expected to skip.
    const std::string bad_utf8 = "\xD0";
    const JoinCase cases[] = {
        {{" Привет.", " Как дела?"}, "Привет. Как дела?"},
        {{" Привет.", "Привет. "}, "Привет."},     // repeat right after: once
        {{"Да.", "Нет.", "Да."}, "Да. Нет. Да."},  // separated: both kept
        {{"  ", "", "Текст"}, "Текст"},
        {{"Раз", bad_utf8, "Раз"}, "Раз"},  // invalid skipped, then repeat
        {{"  ", "\t"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // The views point into c.parts, which outlives the call, so they stay valid.
        std::vector<std::string_view> views(c.parts.begin(), c.parts.end());
        EXPECT_EQ(join_segment_texts(views), c.joined);
    }
}

}  // namespace
}  // namespace zt
