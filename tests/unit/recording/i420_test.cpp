#include "recording/i420.h"

#include <gtest/gtest.h>

#include <array>

namespace zt {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, Rgb c) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + i);
    return px;
}

TEST(RgbaToI420, SolidColours) {
    struct Case {
        const char* name;
        Rgb rgb;
        int y, u, v;
    };
    for (auto c : {Case{"white", {255, 255, 255}, 235, 128, 128}, Case{"black", {0, 0, 0}, 16, 128, 128},
                   Case{"red", {255, 0, 0}, 82, 90, 240}, Case{"green", {0, 255, 0}, 144, 54, 34},
                   Case{"blue", {0, 0, 255}, 41, 240, 110}, Case{"grey", {128, 128, 128}, 126, 128, 128}}) {
        SCOPED_TRACE(c.name);
        I420Planes p;
        rgba_to_i420(solid(4, 2, c.rgb), 4, 2, p);
        ASSERT_EQ(p.y.size(), 8u);
        ASSERT_EQ(p.u.size(), 2u);
        for (auto y : p.y) EXPECT_EQ(y, c.y);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(p.u[k], c.u);
            EXPECT_EQ(p.v[k], c.v);
        }
    }
}

TEST(RgbaToI420, ChromaComesFromTheTopLeftPixelOnlyAndAlphaIsIgnored) {
    // 4x2: block 0 has a black top-left pixel and white others; block 1 the reverse.
    const Rgb K{0, 0, 0}, W{255, 255, 255}, R{255, 0, 0};
    std::vector<Rgb> layout{K, W, W, K, W, W, R, R};
    std::vector<std::uint8_t> px;
    std::uint8_t alpha = 0;
    for (auto c : layout) px.insert(px.end(), {c[0], c[1], c[2], alpha++});
    I420Planes p;
    rgba_to_i420(px, 4, 2, p);
    EXPECT_EQ(p.y, (std::vector<std::uint8_t>{16, 235, 235, 16, 235, 235, 82, 82}));
    EXPECT_EQ(p.u, (std::vector<std::uint8_t>{128, 128}));  // black and white both give 128
    EXPECT_EQ(p.v, (std::vector<std::uint8_t>{128, 128}));

    // A red top-left pixel colours its block even when the other three are white.
    std::vector<Rgb> red_first{R, W, W, W};
    px.clear();
    for (auto c : red_first) px.insert(px.end(), {c[0], c[1], c[2], 255});
    rgba_to_i420(px, 2, 2, p);
    EXPECT_EQ(p.u[0], 90);
    EXPECT_EQ(p.v[0], 240);
}

TEST(RgbaToI420, NegativeSumsRoundDownAndPlanesCanBeReused) {
    // (0, 0, 1): U sum = 112 + 128 = 240 -> 0 + 128; V sum = -18 + 128 = 110 -> 0 + 128;
    // (0, 2, 0): V sum = -188 + 128 = -60, which floors to -1 -> 127 (a truncating shift would give 128).
    I420Planes p;
    rgba_to_i420(solid(2, 2, {0, 2, 0}), 2, 2, p);
    EXPECT_EQ(p.v[0], 127);
    EXPECT_EQ(p.u[0], 127);  // -148 + 128 = -20 -> -1

    // Reusing the same planes for a larger picture resizes them.
    rgba_to_i420(solid(6, 4, {255, 255, 255}), 6, 4, p);
    EXPECT_EQ(p.y.size(), 24u);
    EXPECT_EQ(p.u.size(), 6u);
    EXPECT_EQ(p.y.back(), 235);
}

TEST(RgbaToI420, ShortInputIsNeverReadPast) {
    I420Planes p;
    std::vector<std::uint8_t> short_px(4 * 4 * 4 - 1, 255);
    rgba_to_i420(short_px, 4, 4, p);
    EXPECT_EQ(p.y, std::vector<std::uint8_t>(16, 16));
    EXPECT_EQ(p.u, std::vector<std::uint8_t>(4, 128));
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

TEST(BgraToI420, SamePlanesAsTheRgbaPictureItSwaps) {
    // A picture with every channel different per pixel; its BGRA form (alpha junk)
    // must give exactly the planes of the RGBA form.
    const std::uint32_t w = 6, h = 4;
    std::vector<std::uint8_t> rgba(w * h * 4), bgra(w * h * 4);
    for (std::uint32_t i = 0; i < w * h; ++i) {
        const std::uint8_t r = static_cast<std::uint8_t>(i * 37), g = static_cast<std::uint8_t>(i * 91 + 5),
                           b = static_cast<std::uint8_t>(255 - i * 13);
        rgba[4 * i] = r, rgba[4 * i + 1] = g, rgba[4 * i + 2] = b, rgba[4 * i + 3] = 255;
        bgra[4 * i] = b, bgra[4 * i + 1] = g, bgra[4 * i + 2] = r, bgra[4 * i + 3] = static_cast<std::uint8_t>(i);
    }
    I420Planes a, b;
    rgba_to_i420(rgba, w, h, a);
    bgra_to_i420(bgra, w, h, b);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
    // Pure red in BGRA order: Y 82, U 90, V 240.
    bgra_to_i420(std::vector<std::uint8_t>{0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0}, 2, 2, b);
    EXPECT_EQ(b.y[0], 82);
    EXPECT_EQ(b.u[0], 90);
    EXPECT_EQ(b.v[0], 240);
}

// Converting only the rows that changed leaves the planes equal to a whole conversion
// of the new picture; odd bounds round out to whole chroma rows.
TEST(BgraToI420, ChangedRowsOnlyMatchAWholeConversion) {
    const std::uint32_t w = 8, h = 10;
    auto before = solid(w, h, {10, 200, 30});
    struct Case {
        std::uint32_t top, bottom;
    };
    for (auto c : {Case{0, 10}, Case{3, 4}, Case{4, 6}, Case{9, 10}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.top << ".." << c.bottom);
        auto after = before;
        for (std::uint32_t row = c.top; row < c.bottom; ++row)
            for (std::uint32_t col = 0; col < w; ++col) {
                std::uint8_t* p = &after[(std::size_t{row} * w + col) * 4];
                p[0] = static_cast<std::uint8_t>(col * 30), p[1] = static_cast<std::uint8_t>(row * 20), p[2] = 250;
            }
        I420Planes partial, whole;
        bgra_to_i420(before, w, h, partial);
        bgra_to_i420_rows(after, w, h, c.top, c.bottom, partial);
        bgra_to_i420(after, w, h, whole);
        EXPECT_EQ(partial.y, whole.y);
        EXPECT_EQ(partial.u, whole.u);
        EXPECT_EQ(partial.v, whole.v);
        // The same rows read from a picture whose rows lie further apart (a shared-memory
        // image), with junk between them.
        const std::size_t stride = w * 4 + 12;
        std::vector<std::uint8_t> spaced(stride * h, 0xA5);
        for (std::uint32_t row = 0; row < h; ++row)
            std::copy_n(&after[std::size_t{row} * w * 4], w * 4, &spaced[row * stride]);
        I420Planes strided;
        bgra_to_i420(before, w, h, strided);
        bgra_to_i420_rows(spaced.data(), stride, w, h, c.top, c.bottom, strided);
        EXPECT_EQ(strided.y, whole.y);
        EXPECT_EQ(strided.u, whole.u);
        EXPECT_EQ(strided.v, whole.v);
    }
    // Planes of another size are no base for a partial update: the whole picture is converted.
    I420Planes other, whole;
    bgra_to_i420(solid(4, 4, {0, 0, 0}), 4, 4, other);
    bgra_to_i420_rows(before, w, h, 2, 4, other);
    bgra_to_i420(before, w, h, whole);
    EXPECT_EQ(other.width, w);
    EXPECT_EQ(other.y, whole.y);
    EXPECT_EQ(other.u, whole.u);
}

// Every pixel against the formulas, at widths around the vector paths' 32-pixel blocks
// (their tails run pixel by pixel), in both byte orders, with noise in every channel.
TEST(BgraToI420, EveryPixelFollowsTheFormulasAtAnyWidth) {
    auto expect_formulas = [](const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h, int r_at,
                              const I420Planes& p) {
        for (std::uint32_t i = 0; i < h; ++i)
            for (std::uint32_t j = 0; j < w; ++j) {
                const std::uint8_t* q = &px[(std::size_t{i} * w + j) * 4];
                const int r = q[r_at], g = q[1], b = q[2 - r_at];
                ASSERT_EQ(p.y[i * w + j], ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16) << i << "," << j;
                if (i % 2 != 0 || j % 2 != 0) continue;
                const std::size_t k = (i / 2) * (w / 2) + j / 2;
                ASSERT_EQ(p.u[k], ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128) << i << "," << j;
                ASSERT_EQ(p.v[k], ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128) << i << "," << j;
            }
    };
    std::uint32_t seed = 12345;
    for (std::uint32_t w : {2u, 30u, 32u, 34u, 62u, 64u, 66u, 96u, 1922u}) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        const std::uint32_t h = 4;
        std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
        for (auto& byte : px) byte = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
        // The extremes of every channel, where the sums reach their bounds.
        for (std::size_t k = 0; k < 8 && k < std::size_t{w} * h; ++k)
            for (int ch = 0; ch < 3; ++ch) px[k * 4 + ch] = (k >> ch) & 1 ? 255 : 0;
        I420Planes rgba, bgra;
        rgba_to_i420(px, w, h, rgba);
        expect_formulas(px, w, h, 0, rgba);
        bgra_to_i420(px, w, h, bgra);
        expect_formulas(px, w, h, 2, bgra);
    }
}

}  // namespace
}  // namespace zt
