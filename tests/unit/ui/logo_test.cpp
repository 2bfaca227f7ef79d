/*
 * Checks the logo image drawn in code. logo_pixels(n) must give n × n RGBA bytes with transparent
 * corners, an opaque centre and five bars whose heights rise to the middle one and fall after it.
 * Golden pixels pin exact colours at chosen points, and bad sizes must give empty output.
 * logo_with_status must paint a filled dot, then a panel-dark ring 1.5 px wide around it, and
 * leave every pixel further out as in the plain logo.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ui/logo.h"
#include "ui/palette.h"

namespace zt::ui {
namespace {

// Row-major RGBA, 4 bytes a pixel: at size 32, pixel (1, 2) starts at (2 × 32 + 1) × 4 = 260.
struct Image {
    int size;
    std::vector<std::uint8_t> bytes;

    Rgba at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * size + x) * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    }
};

// Allows one step per channel so rounding in the drawing does not fail the check.
void expect_near(Rgba got, Rgba want, const std::string& where) {
    EXPECT_LE(std::abs(got.r - want.r), 1) << where;
    EXPECT_LE(std::abs(got.g - want.g), 1) << where;
    EXPECT_LE(std::abs(got.b - want.b), 1) << where;
    EXPECT_LE(std::abs(got.a - want.a), 1) << where;
}

// A bar pixel is bright green-ish; gradient, ring and (away from the edge) rim
// are all much darker in green.
bool is_bar(Rgba c) { return c.a == 255 && c.g > 150; }

// Height of the unbroken bar run through the vertical centre of column x.
int bar_height(const Image& img, int x) {
    const int mid = img.size / 2;
    // A column whose centre is not a bar pixel has height 0; otherwise the run grows up and down
    // while pixels stay bar-like, within the image.
    if (!is_bar(img.at(x, mid))) return 0;
    int top = mid, bottom = mid;
    while (top > 0 && is_bar(img.at(x, top - 1))) --top;
    while (bottom < img.size - 1 && is_bar(img.at(x, bottom + 1))) ++bottom;
    return bottom - top + 1;
}

class LogoSizes : public testing::TestWithParam<int> {};

TEST_P(LogoSizes, ShapeCornersAndBars) {
    const int n = GetParam();
    const Image img{n, logo_pixels(n)};
    ASSERT_EQ(img.bytes.size(), static_cast<std::size_t>(n) * n * 4);

    for (auto [x, y] : {std::pair{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}})
        EXPECT_EQ(img.at(x, y), (Rgba{0, 0, 0, 0})) << "corner " << x << "," << y;
    EXPECT_EQ(img.at(n / 2, n / 2).a, 255);

    int heights[5];
    const float centres[5] = {0.26f, 0.38f, 0.50f, 0.62f, 0.74f};
    const float half_heights[5] = {0.22f, 0.44f, 0.62f, 0.44f, 0.22f};
    for (int k = 0; k < 5; ++k) {
        // The column is centre × n truncated; at n = 17 the first bar is read at 0.26 × 17 = 4.42,
        // column 4.
        heights[k] = bar_height(img, static_cast<int>(centres[k] * n));
        // This reduces to half_height × n; the middle bar at n = 64 should be 0.62 × 64 = 39.68
        // px, within 2.
        const float expected = 2.0f * half_heights[k] * n / 2.0f;
        EXPECT_NEAR(heights[k], expected, 2.0f) << "bar " << k;
    }
    EXPECT_GT(heights[2], heights[1]);
    EXPECT_GT(heights[2], heights[3]);
    EXPECT_GT(heights[1], heights[0]);
    EXPECT_GT(heights[3], heights[4]);
}

INSTANTIATE_TEST_SUITE_P(IconSizes, LogoSizes, testing::Values(32, 64, 17),
                         [](const testing::TestParamInfo<int>& info) { return "px" + std::to_string(info.param); });

// Reference values worked out by hand from the drawing's formulas.
struct GoldenPixel {
    int size, x, y;
    Rgba want;
};

TEST(Logo, GoldenPixels) {
    const GoldenPixel cases[] = {
        {32, 16, 16, {63, 231, 183, 255}},                                   // middle bar, halfway cyan to green
        {64, 32, 32, {63, 231, 183, 255}}, {64, 24, 48, {23, 17, 30, 255}},  // plain gradient between bars and ring
        {32, 12, 24, {23, 17, 30, 255}},   {32, 0, 16, {3, 179, 220, 127}},  // soft left edge: half covered, rim cyan
        {64, 0, 32, {3, 179, 220, 127}},   {32, 16, 2, {33, 85, 129, 255}},  // rim blended with the ring
        {64, 3, 3, {0, 0, 0, 0}},                                            // outside the rounded corner
    };
    for (const auto& c : cases) {
        const Image img{c.size, logo_pixels(c.size)};
        expect_near(img.at(c.x, c.y), c.want,
                    "size " + std::to_string(c.size) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    }
}

TEST(Logo, EmptyForNoSizeOrAbsurdSize) {
    // Zero, negatives, one past kMaxLogoSize and a far larger size all must give empty output for
    // both functions.
    for (int n : {0, -1, -64, kMaxLogoSize + 1, 1 << 30}) {
        EXPECT_TRUE(logo_pixels(n).empty()) << n;
        EXPECT_TRUE(logo_with_status(n, true).empty()) << n;
    }
}

struct StatusCase {
    int size;
    bool recording;
    Rgba dot;
};

// Lets gtest print a parameter as size and state in failure messages instead of raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.size << " px, " << (c.recording ? "recording" : "transcribing");
}

class LogoStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(LogoStatus, DotRingAndUntouchedLogo) {
    const auto [n, recording, dot] = GetParam();
    const Image logo{n, logo_pixels(n)};
    const Image img{n, logo_with_status(n, recording)};
    ASSERT_EQ(img.bytes.size(), logo.bytes.size());

    // At n = 32 the dot centre is (23.04, 8.96) with radius 8.32.
    const float cx = 0.72f * n, cy = 0.28f * n, radius = 0.26f * n;
    EXPECT_EQ(img.at(static_cast<int>(cx), static_cast<int>(cy)), dot);

    int ring_pixels = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Distance is measured from the pixel's centre, hence the added 0.5.
            const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            // Pixels within float noise of a boundary may fall either way.
            if (std::abs(d - radius) < 1e-3f || std::abs(d - radius - 1.5f) < 1e-3f) continue;
            const std::string where = std::to_string(x) + "," + std::to_string(y);
            // Three zones by distance: the dot inside the radius, the panel-dark ring up to 1.5 px
            // beyond it, and the plain logo beyond that.
            if (d < radius) {
                EXPECT_EQ(img.at(x, y), dot) << where;
            } else if (d <= radius + 1.5f) {
                EXPECT_EQ(img.at(x, y), kPanelDark) << where;
                ++ring_pixels;
            } else {
                EXPECT_EQ(img.at(x, y), logo.at(x, y)) << where;
            }
        }
    }
    // Ensures the ring zone held some pixels, so the ring checks actually ran.
    EXPECT_GT(ring_pixels, 0);
}

INSTANTIATE_TEST_SUITE_P(TrayStates, LogoStatus,
                         testing::Values(StatusCase{32, true, kRecordingRed}, StatusCase{32, false, kAccentGreen},
                                         StatusCase{64, true, kRecordingRed}, StatusCase{64, false, kAccentGreen}),
                         [](const testing::TestParamInfo<StatusCase>& info) {
                             return "px" + std::to_string(info.param.size) +
                                    (info.param.recording ? "_recording" : "_transcribing");
                         });

}  // namespace
}  // namespace zt::ui
