/*
 * Checks flatten, which rasterises annotations onto a copy of the captured RGBA pixels in list
 * order. A later mark is drawn over, and a blur smears, whatever came before it. The tests read
 * single pixels to check stroke reach, arrow head size, blur cells, badge discs, translucent
 * blending, clipping at the image edges, and that pixels outside any mark keep their values, alpha
 * included.
 */
#include "editor/flatten.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zt {
namespace {

CapturedImage solid(uint32_t w, uint32_t h, uint8_t v, uint8_t alpha = 255) {
    CapturedImage img{{w, h, std::vector<uint8_t>(size_t{w} * h * 4, v)}, 0, 0};
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = alpha;
    return img;
}

// A pixel value with equality and printing, so a failed comparison shows all four channels.
struct Px {
    uint8_t r, g, b, a;
    friend bool operator==(const Px&, const Px&) = default;
};
std::ostream& operator<<(std::ostream& o, const Px& p) {
    return o << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

// Row-major, four bytes a pixel: byte offset (y × w + x) × 4. No bounds check is made.
Px at(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t x, uint32_t y) {
    const uint8_t* p = rgba.data() + (size_t{y} * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Px kWhitePx{255, 255, 255, 255};
constexpr Px kBlackPx{0, 0, 0, 255};

TEST(Flatten, NoMarksGivesTheSamePixels) {
    CapturedImage img = solid(7, 5, 0);
    // Each byte is i × 13 truncated to 8 bits, so every byte differs from its neighbours and any
    // change shows.
    for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(flatten(img, {}), img.rgba);
}

TEST(Flatten, ArrowHeadLengthFollowsWidth) {
    struct Case {
        float width;
        std::vector<std::pair<int, int>> painted;
        std::vector<std::pair<int, int>> clear;
    } cases[] = {
        // Head length 18, half width 9: the head lines end near (92, 1) and (92, 19).
        {4, {{92, 1}, {92, 19}, {101, 5}, {50, 10}, {50, 12}}, {{89, 1}, {92, 22}, {50, 13}, {113, 10}}},
        // Width 2: length 14 (the minimum), ends near (96, 3) and (96, 17).
        {2, {{96, 3}, {96, 17}, {50, 11}}, {{92, 1}, {92, 19}, {50, 12}}},
    };
    // Width 4 paints y = 12 but not 13, and width 2 paints y = 11 but not 12, so the shaft
    // thickness follows width. Nothing is painted past the tip at x = 113.
    for (const auto& c : cases) {
        const CapturedImage img = solid(130, 30, 255);
        const Annotation arrow = Arrow{{10, 10}, {110, 10}, kBlack, c.width};
        const auto out = flatten(img, std::span(&arrow, 1));
        for (auto [x, y] : c.painted)
            EXPECT_EQ(at(out, 130, x, y), kBlackPx) << "width " << c.width << " at " << x << "," << y;
        for (auto [x, y] : c.clear)
            EXPECT_EQ(at(out, 130, x, y), kWhitePx) << "width " << c.width << " at " << x << "," << y;
    }
}

TEST(Flatten, RectIsFourEdges) {
    const CapturedImage img = solid(40, 40, 255);
    const Annotation rect = Rect{{5, 5}, {30, 20}, kBlack, 2};
    const auto out = flatten(img, std::span(&rect, 1));
    // The corners and the middle of each edge are painted, while the interior and points just
    // outside stay white.
    for (auto [x, y] : {std::pair{5, 12}, {30, 12}, {17, 5}, {17, 20}, {5, 5}, {30, 20}})
        EXPECT_EQ(at(out, 40, x, y), kBlackPx) << x << "," << y;
    for (auto [x, y] : {std::pair{17, 12}, {7, 7}, {32, 12}, {17, 22}})
        EXPECT_EQ(at(out, 40, x, y), kWhitePx) << x << "," << y;
}

TEST(Flatten, BlurCellsAreCutAtTheRegionEdge) {
    // 30 × 20 region: cells 14, 14, 2 wide and 14, 6 high. Every pixel differs so that
    // a wrong cell boundary changes some average.
    CapturedImage img = solid(40, 30, 0, 77);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            uint8_t* p = img.rgba.data() + (size_t{y} * 40 + x) * 4;
            p[0] = static_cast<uint8_t>(x * 6);
            p[1] = static_cast<uint8_t>(y * 8);
            p[2] = static_cast<uint8_t>((x * 7 + y * 3) % 251);
        }
    const Annotation blur = Blur{{0, 0}, {30.9f, 20.9f}, 14};  // bounds are truncated
    const auto out = flatten(img, std::span(&blur, 1));
    const uint32_t col_edges[] = {0, 14, 28, 30};
    const uint32_t row_edges[] = {0, 14, 20};
    for (int cy = 0; cy < 2; ++cy)
        for (int cx = 0; cx < 3; ++cx) {
            uint64_t sum[3] = {0, 0, 0}, n = 0;
            for (uint32_t y = row_edges[cy]; y < row_edges[cy + 1]; ++y)
                for (uint32_t x = col_edges[cx]; x < col_edges[cx + 1]; ++x, ++n) {
                    Px p = at(img.rgba, 40, x, y);
                    sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
                }
            // Integer division truncates each mean, as the blur is expected to.
            const Px mean{uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n), 77};
            for (uint32_t y = row_edges[cy]; y < row_edges[cy + 1]; ++y)
                for (uint32_t x = col_edges[cx]; x < col_edges[cx + 1]; ++x)
                    ASSERT_EQ(at(out, 40, x, y), mean) << "cell " << cx << "," << cy << " pixel " << x << "," << y;
        }
    // Column 30 and row 20 lie just past the truncated bounds, so they keep their original pixels.
    for (uint32_t y = 0; y < 30; ++y) EXPECT_EQ(at(out, 40, 30, y), at(img.rgba, 40, 30, y)) << "column 30 is outside";
    for (uint32_t x = 0; x < 40; ++x) EXPECT_EQ(at(out, 40, x, 20), at(img.rgba, 40, x, 20)) << "row 20 is outside";
}

TEST(Flatten, BlurOutsideOrEmptyChangesNothing) {
    CapturedImage img = solid(20, 20, 0);
    for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<uint8_t>(i);
    // A zero-width region, a region right of the 20-wide image, and one at wholly negative
    // coordinates all leave the pixels unchanged.
    const std::vector<Annotation> marks{Blur{{5, 5}, {5, 15}, 14}, Blur{{25, 0}, {40, 10}, 14},
                                        Blur{{-30, -30}, {-1, -1}, 14}};
    EXPECT_EQ(flatten(img, marks), img.rgba);
}

TEST(Flatten, BlurCoversEarlierMarksOnly) {
    const CapturedImage img = solid(28, 28, 255);
    const std::vector<Annotation> marks{Line{{0, 3}, {27, 3}, kBlack, 2}, Blur{{0, 0}, {28, 28}, 14},
                                        Line{{0, 20}, {27, 20}, kBlack, 2}};
    const auto out = flatten(img, marks);
    // The line at y = 3 lies in the blurred region and is averaged with white; the line at y = 20
    // comes after the blur.
    EXPECT_NE(at(out, 28, 5, 3), kBlackPx) << "the earlier line is blurred";
    EXPECT_EQ(at(out, 28, 5, 20), kBlackPx) << "the later line is drawn over the blur";
}

TEST(Flatten, BadgeIsThreeDiscsAndTextADot) {
    const Rgba blue{0, 0, 255, 255};
    const Px bluePx{0, 0, 255, 255};
    const CapturedImage img = solid(100, 100, 0, 9);
    const std::vector<Annotation> marks{Number{{30, 30}, 7, blue}, Text{"hello", {70, 70}, blue, 18}};
    const auto out = flatten(img, marks);
    struct Case {
        uint32_t x, y;
        Px expected;
    } cases[] = {
        {30, 30, bluePx},         {40, 30, bluePx},    // inner disc, radius 11
        {42, 30, kWhitePx},       {30, 17, kWhitePx},  // white ring, radius 13
        {45, 30, bluePx},         {46, 30, bluePx},    // outer disc, radius 16
        {47, 30, Px{0, 0, 0, 9}},                      // outside: untouched, alpha too
        {76, 70, bluePx},         {74, 74, bluePx},    // the text's dot, radius 6
        {77, 70, Px{0, 0, 0, 9}}, {75, 75, Px{0, 0, 0, 9}},
    };
    for (const auto& c : cases) EXPECT_EQ(at(out, 100, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(Flatten, TranslucentStampsAccumulate) {
    // A two-point marker: pixels under both stamps are blended twice.
    const CapturedImage img = solid(20, 20, 200);
    // A width-2 stamp reaches one pixel either side of each point. Pixels 9 and 12 are hit once,
    // 10 and 11 twice, and 13 not at all.
    const Annotation marker = Marker{{{10, 10}, {11, 10}}, Rgba{0, 0, 0, 255}, 2};  // alpha forced to 110
    const auto out = flatten(img, std::span(&marker, 1));
    // 200 × (1 − 110/255) = 113.7 → 113; again: 64.3 → 64.
    EXPECT_EQ(at(out, 20, 10, 10), (Px{64, 64, 64, 255}));
    EXPECT_EQ(at(out, 20, 11, 10), (Px{64, 64, 64, 255}));
    EXPECT_EQ(at(out, 20, 9, 10), (Px{113, 113, 113, 255}));
    EXPECT_EQ(at(out, 20, 12, 10), (Px{113, 113, 113, 255}));
    EXPECT_EQ(at(out, 20, 13, 10), (Px{200, 200, 200, 255}));
}

TEST(Flatten, MarksReachingPastTheImageAreClipped) {
    const CapturedImage img = solid(10, 10, 255);
    // Endpoints far outside the image, a badge on the bottom edge, text at 1e9 and a zero-length
    // arrow are all clipped. The output keeps the image's size.
    const std::vector<Annotation> marks{Line{{-50, -50}, {60, 60}, kBlack, 14}, Number{{0, 9.5f}, 1, kBlack},
                                        Text{"x", {1e9f, -1e9f}, kBlack, 14}, Arrow{{9, 9}, {9, 9}, kBlack, 4}};
    const auto out = flatten(img, marks);
    ASSERT_EQ(out.size(), img.rgba.size());
    // The line from (−50, −50) to (60, 60) still crosses the image, through (5, 5).
    EXPECT_EQ(at(out, 10, 5, 5), kBlackPx);
}

TEST(Flatten, EditorStateUsesItsImageAndMarks) {
    EditorState s = open_editor(solid(12, 12, 255));
    s.annotations.push_back(Text{"a", {3, 3}, kBlack, 14});
    const auto out = flatten(s);
    EXPECT_EQ(at(out, 12, 3, 3), kBlackPx);
    // flatten returns new pixels and leaves the state's image unchanged.
    EXPECT_EQ(at(s.image.rgba, 12, 3, 3), kWhitePx) << "the image itself is left alone";
}

}  // namespace
}  // namespace zt
