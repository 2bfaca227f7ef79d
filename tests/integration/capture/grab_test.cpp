/*
 * Integration tests for the screen-capture functions, run against one private X server that the
 * suite starts once and points DISPLAY at. Pixel tests paint a known picture as the root
 * background, grab rectangles, and compare every pixel, expecting opaque black wherever a
 * rectangle leaves the screen. Other tests cover grabs from several threads, the hotkey and page
 * screenshot flows, the error texts, a server without shared memory, and a server killed while a
 * grabber holds it. A test that points DISPLAY elsewhere sets it back before asserting, so a
 * failure cannot leave later tests on the wrong display.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "capture/screen_grabber.h"
#include "capture/screenshot_flow.h"
#include "support/x_windows.h"
#include "support/xvfb.h"

namespace zt {
namespace {

constexpr uint32_t kW = 1280;
constexpr uint32_t kH = 720;

// Every pixel differs from its neighbours in all three channels, so a swapped channel,
// a shifted row or a wrong stride cannot pass.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Offset of pixel (x, y) in a tightly packed RGBA buffer, computed in size_t.
            uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
            p[0] = static_cast<uint8_t>(x);
            // The x >> 8 term separates columns 256 apart that share the same low byte in p[0].
            // For example, pixel (300, 2) gives p[0]=44, p[1]=6+1=7 and p[2]=2102 mod 256=54.
            p[1] = static_cast<uint8_t>(y * 3 + (x >> 8));
            p[2] = static_cast<uint8_t>(x * 7 + y);
            // Opaque alpha, because grabbed images are compared whole, alpha included.
            p[3] = 255;
        }
    return px;
}

class ScreenGrab : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test::Xvfb(kW, kH);
        // Overwrites any inherited DISPLAY, so the grab functions, which take the display from the
        // environment, reach this server.
        setenv("DISPLAY", server_->display().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static test::Xvfb* server_;
};
test::Xvfb* ScreenGrab::server_ = nullptr;

TEST_F(ScreenGrab, FullScreenIsThePrimaryMonitor) {
    auto rect = full_screen_rect();
    ASSERT_TRUE(rect) << rect.error().chain();
    // The full-screen rectangle is expected to be exactly the server's one screen, at the origin.
    EXPECT_EQ(*rect, (CaptureRect{0, 0, kW, kH}));
    auto image = grab_full_screen();
    ASSERT_TRUE(image) << image.error().chain();
    EXPECT_EQ((CaptureRect{image->x, image->y, image->width, image->height}), *rect);
}

TEST_F(ScreenGrab, BlueScreenComesBackBlue) {
    std::vector<uint8_t> blue(size_t{kW} * kH * 4);
    // RGBA order puts blue in byte 2; alpha in byte 3 is set as well.
    for (size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = blue[i + 3] = 255;
    ASSERT_TRUE(test::set_root_picture(server_->display(), kW, kH, blue));
    auto image = grab_screen_rect({0, 0, kW, kH});
    ASSERT_TRUE(image) << image.error().chain();
    EXPECT_EQ(image->rgba, blue);
}

TEST_F(ScreenGrab, RectanglesArePixelExact) {
    const auto screen = pattern(kW, kH);
    ASSERT_TRUE(test::set_root_picture(server_->display(), kW, kH, screen));
    struct Case {
        CaptureRect rect;
    } cases[] = {
        {{0, 0, kW, kH}},
        {{1, 2, 3, 4}},
        {{kW - 1, kH - 1, 1, 1}},
        {{300, 200, 517, 333}},
        // Reaching off the screen: the requested size, black where there is no screen.
        {{-10, -5, 40, 30}},
        {{kW - 20, kH - 10, 50, 50}},
        {{-100, 100, 2000, 10}},
        {{5000, 5000, 8, 8}},
    };
    for (const auto& c : cases) {
        auto image = grab_screen_rect(c.rect);
        ASSERT_TRUE(image) << image.error().chain();
        EXPECT_EQ(image->x, c.rect.x);
        EXPECT_EQ(image->y, c.rect.y);
        // These are ASSERTs so that the pixel loop below never indexes past a wrongly sized
        // buffer.
        ASSERT_EQ(image->width, c.rect.width);
        ASSERT_EQ(image->height, c.rect.height);
        ASSERT_EQ(image->rgba.size(), size_t{c.rect.width} * c.rect.height * 4);
        for (uint32_t row = 0; row < c.rect.height; ++row)
            for (uint32_t col = 0; col < c.rect.width; ++col) {
                // Widened to int64_t so that a negative rect.x plus col stays signed. For example,
                // x=-10 and col=3 give sx=-7, which is off screen and therefore black.
                const int64_t sx = int64_t{c.rect.x} + col;
                const int64_t sy = int64_t{c.rect.y} + row;
                const bool on_screen = sx >= 0 && sy >= 0 && sx < kW && sy < kH;
                const uint8_t* got = image->rgba.data() + (size_t{row} * c.rect.width + col) * 4;
                const uint8_t black[4] = {0, 0, 0, 255};
                const uint8_t* want = on_screen ? screen.data() + (size_t(sy) * kW + size_t(sx)) * 4 : black;
                ASSERT_TRUE(std::equal(got, got + 4, want))
                    << "rect " << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height
                    << " pixel " << col << "," << row;
            }
    }
}

TEST_F(ScreenGrab, RepeatedGrabsFromManyThreads) {
    const auto screen = pattern(kW, kH);
    ASSERT_TRUE(test::set_root_picture(server_->display(), kW, kH, screen));
    std::vector<std::jthread> threads;
    // Atomic because all three threads increment it. Three threads times 20 grabs should give 60.
    std::atomic<int> good{0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                auto image = grab_screen_rect({0, 0, kW, kH});
                if (image && image->rgba == screen) ++good;
            }
        });
    // Destroying the jthreads joins them, so every increment has happened before good is read.
    threads.clear();
    EXPECT_EQ(good.load(), 60);
}

TEST_F(ScreenGrab, FullScreenshotFlowsDeliverTheScreen) {
    const auto screen = pattern(kW, kH);
    ASSERT_TRUE(test::set_root_picture(server_->display(), kW, kH, screen));
    std::optional<CapturedImage> from_hotkey;
    // The hotkey flow hands over the image directly and gives no error path. The page flow, below,
    // returns a thread to join and hands over a Result.
    full_screenshot_for_hotkey([&](CapturedImage image) { from_hotkey = std::move(image); });
    ASSERT_TRUE(from_hotkey);
    EXPECT_EQ(from_hotkey->rgba, screen);

    std::optional<Result<CapturedImage>> from_page;
    start_full_screenshot_for_page([&](Result<CapturedImage> r) { from_page = std::move(r); }).join();
    ASSERT_TRUE(from_page && *from_page);
    EXPECT_EQ((**from_page).rgba, screen);

    // A failing page grab reports its error; a failing hotkey grab delivers nothing.
    setenv("DISPLAY", ":9999", 1);
    start_full_screenshot_for_page([&](Result<CapturedImage> r) { from_page = std::move(r); }).join();
    bool delivered = false;
    // Runs on a fresh thread so the grab must open a new connection, which fails on the
    // unreachable display.
    std::thread([&] { full_screenshot_for_hotkey([&](CapturedImage) { delivered = true; }); }).join();
    // Restored before the assertions, so a failing ASSERT still leaves DISPLAY on the test server.
    setenv("DISPLAY", server_->display().c_str(), 1);
    // from_page must hold a Result, and that Result must be an error.
    ASSERT_TRUE(from_page && !*from_page);
    EXPECT_EQ(from_page->error().message(), "GetDC(None) failed");
    EXPECT_FALSE(delivered);
}

TEST_F(ScreenGrab, ErrorTexts) {
    struct Case {
        const char* display;  // nullptr: the test server
        CaptureRect rect;
        const char* message;
    } cases[] = {
        {nullptr, {0, 0, 0, 10}, "Empty capture rectangle"},
        {nullptr, {0, 0, 10, 0}, "Empty capture rectangle"},
        // Refused before any X call: no display is needed to get this answer.
        {":9999", {5, 5, 0, 0}, "Empty capture rectangle"},
        {nullptr, {0, 0, 100000, 100000}, "CreateCompatibleBitmap failed"},
    };
    for (const auto& c : cases) {
        // nullptr leaves DISPLAY on the test server.
        if (c.display) setenv("DISPLAY", c.display, 1);
        auto image = grab_screen_rect(c.rect);
        // Reset before the assertions, so a failing case does not leave the bad display set.
        setenv("DISPLAY", server_->display().c_str(), 1);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message(), c.message);
    }
    // A fresh thread has no connection yet: an unreachable display fails to open.
    std::optional<Error> error;
    setenv("DISPLAY", ":9999", 1);
    std::thread([&] {
        auto image = grab_screen_rect({0, 0, 4, 4});
        // The error is copied out of the thread, and join() makes it visible before it is checked
        // below.
        if (!image) error = image.error();
    }).join();
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "GetDC(None) failed");
}

TEST_F(ScreenGrab, WithoutSharedMemoryPlainRequestsGiveTheSamePixels) {
    // A second server started with MIT-SHM switched off, so the grabber has to use plain image
    // requests.
    test::Xvfb plain(320, 200, 24, {"-extension", "MIT-SHM"});
    const auto screen = pattern(320, 200);
    ASSERT_TRUE(test::set_root_picture(plain.display(), 320, 200, screen));
    setenv("DISPLAY", plain.display().c_str(), 1);
    auto grabber = ScreenGrabber::open();
    // The grabber keeps the connection it opened to the plain server, so DISPLAY can go back at
    // once.
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(grabber);
    for (CaptureRect rect : {CaptureRect{0, 0, 320, 200}, CaptureRect{-3, 190, 20, 20}}) {
        auto image = grabber->grab(rect);
        ASSERT_TRUE(image) << image.error().chain();
        for (uint32_t row = 0; row < rect.height; ++row)
            for (uint32_t col = 0; col < rect.width; ++col) {
                // For rect {-3, 190, 20, 20}, the first 3 columns and rows 200 to 209 lie off the
                // 320x200 screen and must come back black.
                const int64_t sx = rect.x + int64_t{col}, sy = rect.y + int64_t{row};
                const bool on = sx >= 0 && sy >= 0 && sx < 320 && sy < 200;
                const uint8_t* got = image->rgba.data() + (size_t{row} * rect.width + col) * 4;
                const uint8_t black[4] = {0, 0, 0, 255};
                const uint8_t* want = on ? screen.data() + (size_t(sy) * 320 + size_t(sx)) * 4 : black;
                ASSERT_TRUE(std::equal(got, got + 4, want)) << col << "," << row;
            }
    }
}

TEST_F(ScreenGrab, LostServerFailsInsteadOfEndingTheProcess) {
    test::Xvfb doomed(64, 48);
    setenv("DISPLAY", doomed.display().c_str(), 1);
    auto grabber = ScreenGrabber::open();
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(grabber);
    ASSERT_TRUE(grabber->grab({0, 0, 64, 48}));
    // Once the server is gone, the next grab must return an error, and the grabber must report
    // itself broken instead of the process exiting.
    doomed.kill();
    auto image = grabber->grab({0, 0, 64, 48});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), "Screen capture BitBlt/GetDIBits failed");
    EXPECT_TRUE(grabber->broken());
}

}  // namespace
}  // namespace zt
