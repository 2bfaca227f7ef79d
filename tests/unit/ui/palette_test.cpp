/*
 * Checks mix_color against fixed cases, each run as its own test: channels mix linearly from a to
 * b and round down, a t outside 0..1 is clamped, NaN acts as 0, and alpha runs from 255 to b's
 * alpha whatever a's alpha is.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ui/palette.h"

namespace zt::ui {
namespace {

struct MixCase {
    const char* name;
    Rgba a, b;
    float t;
    Rgba expected;
};

class MixColor : public testing::TestWithParam<MixCase> {};

// Worked numbers: 20 to 29 at 0.5 is 24.5, kept as 24; 0 to 1 at 0.99 is 0.99, kept as 0; alpha
// 255 to 0 at 0.5 is 127.5, kept as 127.
TEST_P(MixColor, MixesPerChannelAndRoundsDown) {
    const MixCase& c = GetParam();
    EXPECT_EQ(mix_color(c.a, c.b, c.t), c.expected);
}

// Each case's name becomes its test name, so names must stay unique and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, MixColor,
    testing::Values(
        MixCase{"card_halfway", {18, 18, 20}, {26, 26, 29}, 0.5f, {22, 22, 24, 255}},
        MixCase{"below_zero_gives_first", {18, 18, 20}, {26, 26, 29}, -0.7f, {18, 18, 20, 255}},
        MixCase{"above_one_gives_second", {18, 18, 20}, {26, 26, 29}, 3.0f, {26, 26, 29, 255}},
        MixCase{"downwards_mix_rounds_down", {200, 100, 50}, {100, 51, 0}, 0.5f, {150, 75, 25, 255}},
        MixCase{"almost_one_step_stays", {0, 0, 0}, {1, 1, 1}, 0.99f, {0, 0, 0, 255}},
        // Alpha runs from opaque to b's alpha whatever a's alpha is.
        MixCase{"alpha_ignores_first", {0, 0, 0, 10}, {255, 255, 255, 0}, 0.5f, {127, 127, 127, 127}},
        MixCase{"alpha_at_zero_is_opaque", {5, 6, 7, 0}, {9, 9, 9, 40}, 0.0f, {5, 6, 7, 255}},
        MixCase{"alpha_at_one_is_second", {5, 6, 7, 0}, {9, 9, 9, 40}, 1.0f, {9, 9, 9, 40}},
        MixCase{
            "nan_gives_first", {1, 2, 3}, {200, 200, 200}, std::numeric_limits<float>::quiet_NaN(), {1, 2, 3, 255}}),
    [](const testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zt::ui
