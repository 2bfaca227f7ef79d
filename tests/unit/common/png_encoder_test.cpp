#include "common/png_encoder.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/png.h"

namespace zt {
namespace {

// libpng's own reader, independent of the writer under test.
test::DecodedPng decode(const std::vector<uint8_t>& png) {
    auto d = test::decode_png(std::span<const uint8_t>(png));
    EXPECT_TRUE(d.has_value()) << "not a PNG libpng reads";
    return d.value_or(test::DecodedPng{});
}

std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t{w} * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7));
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

struct RoundTrip {
    uint32_t w, h;
};

class PngRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixels) {
    const auto [w, h] = GetParam();
    const auto px = pattern(w, h);
    auto png = encode_png(w, h, px);
    ASSERT_TRUE(png) << png.error().chain();
    const test::DecodedPng d = decode(*png);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_TRUE(d.has_alpha);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.rgba, px);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         testing::Values(RoundTrip{1, 1}, RoundTrip{7, 3}, RoundTrip{300, 200}, RoundTrip{40000, 2}));

TEST(EncodePng, TranslucentPixelsKeepTheirAlpha) {
    std::vector<uint8_t> px{10, 20, 30, 0, 40, 50, 60, 128};
    auto png = encode_png(2, 1, px);
    ASSERT_TRUE(png);
    EXPECT_EQ(decode(*png).rgba, px);
}

TEST(EncodePng, LongerBufferIgnoresTheTail) {
    auto px = pattern(4, 4);
    auto exact = encode_png(4, 4, px);
    px.insert(px.end(), {1, 2, 3, 4, 5});
    auto longer = encode_png(4, 4, px);
    ASSERT_TRUE(exact && longer);
    EXPECT_EQ(*exact, *longer);
}

TEST(EncodePng, Failures) {
    const auto px = pattern(10, 10);
    struct Case {
        uint32_t w, h;
        size_t bytes;
        const char* outer;
    } cases[] = {
        {10, 10, 10 * 10 * 4 - 1, "construct RgbaImage"},
        {10, 10, 0, "construct RgbaImage"},
        // w × h × 4 overflows 32 bits: must not wrap into an accepted size.
        {65536, 65536, 16, "construct RgbaImage"},
        {0, 10, 400, "encode PNG"},
    };
    for (const auto& c : cases) {
        auto png = encode_png(c.w, c.h, std::span<const uint8_t>(px.data(), c.bytes));
        ASSERT_FALSE(png) << c.w << "x" << c.h;
        EXPECT_EQ(png.error().message(), c.outer);
        EXPECT_NE(png.error().cause(), nullptr) << "the chain should say why";
    }
}

// Caps this process's address space at what it uses now plus `headroom`.
bool limit_address_space(size_t headroom) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("VmSize:")) continue;
        const rlim_t in_use = std::stoull(line.substr(7)) * 1024;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = in_use + headroom;
        return setrlimit(RLIMIT_AS, &limit) == 0;
    }
    return false;
}

// Memory running out while encoding (a huge grab on a loaded machine) is an error
// value, never an exception or a jump that ends the program.
TEST(EncodePngDeathTest, RunningOutOfMemoryIsAnErrorValue) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any cap leaves";
#endif
    constexpr uint32_t w = 4096, h = 2048;  // 32 MiB of pixels
    // Flat: the size guess cannot be reserved, but the small PNG still comes out.
    // Noise: the PNG itself does not fit.
    for (const bool noisy : {false, true}) {
        EXPECT_EXIT(
            {
                std::vector<uint8_t> px(size_t{w} * h * 4, 200);
                if (noisy) {
                    std::mt19937 rng(7);
                    for (auto& b : px) b = static_cast<uint8_t>(rng());
                }
                if (!limit_address_space(4u << 20)) std::_Exit(3);
                auto png = encode_png(w, h, px);
                if (noisy) std::_Exit(!png && png.error().chain().find("out of memory") != std::string::npos ? 0 : 1);
                std::_Exit(png && png->size() > 8 ? 0 : 2);
            },
            testing::ExitedWithCode(0), "")
            << (noisy ? "noise" : "flat");
    }
}

}  // namespace
}  // namespace zt
