/*
 * Integration tests that drive the area overlay on a virtual X server and check what it returns
 * and what it paints. A suite-wide 1024x640 Xvfb gets a synthetic root picture before each test,
 * and a copy is kept as the expected frozen image. The overlay runs on a thread of its own,
 * through run_area_overlay or start_area_overlay. xdotool sends pointer and key input once the
 * overlay is viewable and holds the input grabs. Tests then compare the returned rectangle and its
 * pixels with the picture as it was when the overlay opened, or read the live screen mid-drag to
 * check outline, dimming and label.
 */
#include "capture/area_overlay.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "capture/overlay_model.h"
#include "capture/screen_grabber.h"
#include "platform/api/main_window.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x_windows.h"
#include "support/xvfb.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Size of the shared server's screen and of the root picture SetUp paints on it.
constexpr uint32_t kW = 1024;
constexpr uint32_t kH = 640;

// Red cycles every 150 columns from 60, green every 170 rows from 40, blue is (x+y) mod 256, so
// shifted or dimmed readbacks show up. Example: pixel (200,150) is red 60+50=110, green
// 40+150=190, blue 350%256=94. Red never exceeds 209, so no pattern pixel equals pure red.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Row-major, four bytes per pixel; widening to size_t before multiplying keeps the
            // offset from wrapping in 32 bits.
            uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
            p[0] = static_cast<uint8_t>(60 + (x % 150));
            p[1] = static_cast<uint8_t>(40 + (y % 170));
            p[2] = static_cast<uint8_t>((x + y) % 256);
            p[3] = 255;
        }
    return px;
}

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t{w} * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    return px;
}

// Packs pixel (x,y) of a width-w RGBA buffer as 0xRRGGBB with alpha dropped, the form compared
// against dim_pixel, overlay_accent, kLabelBackground and 0xFF00FF. There is no bounds check, so x
// and y must lie inside the buffer.
uint32_t rgb_at(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t x, uint32_t y) {
    const uint8_t* p = rgba.data() + (size_t{y} * w + x) * 4;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

bool overlay_viewable(const std::string& display_name) {
    return test::window_class_viewable(display_name, "PelorinFastOverlayWnd");
}

// Shown and holding the pointer and keyboard: input sent now reaches it. (Probing takes
// the grabs for a round trip; the overlay retries its own every 25 ms for a second.)
bool overlay_ready(const std::string& display_name) {
    return overlay_viewable(display_name) && test::input_grabbed(display_name);
}

// One Xvfb serves every test in the suite through a raw static pointer created and deleted around
// it; each test repaints the root with the pattern and keeps that picture in screen_.
class AreaOverlay : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::Xvfb(kW, kH); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // run_area_overlay and grab_screen_rect take no display name, so they connect to whatever
        // DISPLAY names, here the shared server; tests that start their own server overwrite it
        // and the next SetUp resets it.
        setenv("DISPLAY", server_->display().c_str(), 1);
        screen_ = pattern(kW, kH);
        ASSERT_TRUE(test::set_root_picture(server_->display(), kW, kH, screen_));
    }

    // Opens the overlay on its own thread and waits until its first frame is on the screen.
    std::future<std::optional<AreaSelection>> open(bool video_mode) {
        // std::launch::async puts the overlay's loop on a new thread while this one sends input;
        // the future holds the selection or nullopt.
        auto result = std::async(std::launch::async, [video_mode] { return run_area_overlay(video_mode); });
        // Ready once it holds the input and its first frame, the dimmed picture, is on the screen.
        const uint32_t dimmed = dim_pixel(rgb_at(screen_, kW, 7, kH - 3));
        EXPECT_TRUE(test::wait_until(
            [&] {
                // A 1x1 rect {x, y, width, height}, so its buffer has width 1 in rgb_at.
                auto probe = grab_screen_rect({7, static_cast<int32_t>(kH) - 3, 1, 1});
                return overlay_ready(server_->display()) && probe && rgb_at(probe->rgba, 1, 0, 0) == dimmed;
            },
            10s, "the overlay's first frame"));
        // On timeout the failure is recorded but the future is still returned, so finish bounds
        // the remaining wait.
        return result;
    }

    void xdotool(const std::string& args) {
        // A nonzero exit status fails the test with the arguments; the ASSERT returns only from
        // this helper, not from the calling test.
        ASSERT_EQ(test::run_on_display(server_->display(), "xdotool " + args), 0) << args;
    }

    // Waits at most 10 s and turns a hang into a failure and nullopt; a std::async future that is
    // never ready still blocks in its destructor until the thread ends.
    static std::optional<AreaSelection> finish(std::future<std::optional<AreaSelection>>& f) {
        if (f.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "overlay did not close";
            return std::nullopt;
        }
        return f.get();
    }

    // The image must have exactly the rect's size and origin and match screen_ pixel for pixel;
    // the ASSERT in the loop stops at the first mismatch instead of reporting thousands.
    void expect_frozen_pixels(const AreaSelection& s) {
        ASSERT_EQ(s.image.rgba.size(), size_t{s.rect.width} * s.rect.height * 4);
        EXPECT_EQ(s.image.x, s.rect.x);
        EXPECT_EQ(s.image.y, s.rect.y);
        for (uint32_t y = 0; y < s.rect.height; ++y)
            for (uint32_t x = 0; x < s.rect.width; ++x)
                ASSERT_EQ(rgb_at(s.image.rgba, s.rect.width, x, y), rgb_at(screen_, kW, s.rect.x + x, s.rect.y + y))
                    << x << "," << y;
    }

    static test::Xvfb* server_;
    std::vector<uint8_t> screen_;
};
test::Xvfb* AreaOverlay::server_ = nullptr;

TEST_F(AreaOverlay, DragsDecideTheSelection) {
    // Press at (x0,y0), release at (x1,y1); the rect is normalised and its width is x1-x0, so 200
    // to 212 gives 12. 12x12 is selected while 11x40 gives nothing even though it is tall.
    // to_the_corner releases at (1023,639), giving 123x139.
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        std::optional<CaptureRect> expected;
    } cases[] = {
        {"12x12", 200, 150, 212, 162, CaptureRect{200, 150, 12, 12}},
        {"11x40", 200, 150, 211, 190, std::nullopt},
        {"forward", 100, 80, 400, 300, CaptureRect{100, 80, 300, 220}},
        {"backward", 400, 300, 100, 80, CaptureRect{100, 80, 300, 220}},
        {"click", 300, 300, 300, 300, std::nullopt},
        {"to_the_corner", 900, 500, kW - 1, kH - 1, CaptureRect{900, 500, kW - 1 - 900, kH - 1 - 500}},
    };
    // A fresh overlay per case, since a selection or cancel closes it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = open(false);
        xdotool(fmt::format("mousemove {} {} mousedown 1 mousemove {} {} mouseup 1", c.x0, c.y0, c.x1, c.y1));
        auto selection = finish(f);
        ASSERT_EQ(selection.has_value(), c.expected.has_value());
        if (!selection) continue;
        EXPECT_EQ(selection->rect, *c.expected);
        expect_frozen_pixels(*selection);
    }
}

// Escape and the right button both yield nothing, in either mode, including while the left button
// is held mid-drag.
TEST_F(AreaOverlay, EscapeAndRightButtonGiveNothing) {
    struct Case {
        const char* name;
        bool video;
        const char* input;
    } cases[] = {
        {"escape", false, "key Escape"},
        {"escape_video", true, "key Escape"},
        {"right_click", false, "mousemove 50 50 click 3"},
        {"right_click_mid_drag", true, "mousemove 50 50 mousedown 1 mousemove 300 300 click 3 mouseup 1"},
        {"escape_mid_drag", false, "mousemove 50 50 mousedown 1 mousemove 300 300 key Escape mouseup 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = open(c.video);
        xdotool(c.input);
        EXPECT_FALSE(finish(f));
    }
}

// The root turns solid red after the overlay shows; since the pattern never contains pure red, any
// live read would fail expect_frozen_pixels against screen_. Dragging 10,20 to 610,420 gives
// 600x400.
TEST_F(AreaOverlay, ReturnsTheFrozenPictureNotTheLiveScreen) {
    auto f = open(true);
    ASSERT_TRUE(test::set_root_picture(server_->display(), kW, kH, solid(kW, kH, 255, 0, 0)));
    xdotool("mousemove 10 20 mousedown 1 mousemove 610 420 mouseup 1");
    auto selection = finish(f);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->rect, (CaptureRect{10, 20, 600, 400}));
    expect_frozen_pixels(*selection);
}

// Looks at the screen mid-drag with an independent tool: the selection shows the bright
// picture inside a 2-pixel accent outline, the rest is dimmed, the label box sits above.
TEST_F(AreaOverlay, MidDragScreenAsSeenByAnotherReader) {
    for (bool video : {false, true}) {
        SCOPED_TRACE(video ? "video" : "screenshot");
        auto f = open(video);
        // No mouseup yet: the drag stays open so the screen can be read mid-selection.
        xdotool("mousemove 300 200 mousedown 1 mousemove 700 500");
        const uint32_t accent = overlay_accent(video);
        // Poll until the drag frame is painted, then keep that picture.
        test::TempDir dir;
        const std::string shot = (dir / "mid_drag.png").string();
        std::vector<uint8_t> seen;
        uint32_t w = 0, h = 0;
        // Polls ffmpeg's screen grab until (500,200), on the rect's top edge, shows the accent,
        // meaning the drag frame has been painted.
        EXPECT_TRUE(test::wait_until(
            [&] {
                // ffmpeg's X11 reader, one frame of the whole screen.
                if (test::run_on_display(server_->display(), "ffmpeg -v error -y -f x11grab -draw_mouse 0 -i " +
                                                                 server_->display() + " -frames:v 1 " + shot) != 0)
                    return false;
                auto decoded = test::read_png(shot);
                if (!decoded) return false;
                w = decoded->width;
                h = decoded->height;
                seen = std::move(decoded->rgba);
                return rgb_at(seen, w, 500, 200) == accent;
            },
            10s, "the drag frame"));
        // With ZT_KEEP_OVERLAY_SHOTS set, the captured frame is copied into that directory,
        // replacing any earlier file.
        if (const char* keep = std::getenv("ZT_KEEP_OVERLAY_SHOTS"))
            std::filesystem::copy_file(shot, std::string(keep) + (video ? "/overlay_video.png" : "/overlay_shot.png"),
                                       std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(w, kW);
        ASSERT_EQ(h, kH);
        // The drag spans [300,700)x[200,500); each pair of points straddles an edge, one pixel
        // outside (299, 700, 199, 500) and one inside (300, 699, 200, 499), which is the 2-pixel
        // outline.
        for (auto [x, y] :
             {std::pair{299, 350}, {300, 350}, {699, 350}, {700, 350}, {500, 199}, {500, 200}, {500, 499}, {500, 500}})
            EXPECT_EQ(rgb_at(seen, w, x, y), accent) << "outline at " << x << "," << y;
        // Points just inside the outline, at the centre and near the far corner, show the picture
        // undimmed.
        for (auto [x, y] : {std::pair{302, 202}, {500, 350}, {697, 497}})
            EXPECT_EQ(rgb_at(seen, w, x, y), rgb_at(screen_, kW, x, y)) << "bright at " << x << "," << y;
        // (296,350) lies three pixels left of the outline's outer column, so dimming must start
        // right beside it.
        for (auto [x, y] : {std::pair{100, 100}, {296, 350}, {800, 600}})
            EXPECT_EQ(rgb_at(seen, w, x, y), dim_pixel(rgb_at(screen_, kW, x, y))) << "dimmed at " << x << "," << y;
        // Both label samples lie above the rect's top edge at y 200.
        EXPECT_EQ(rgb_at(seen, w, 300, 174), kLabelBackground);
        EXPECT_EQ(rgb_at(seen, w, 407, 195), kLabelBackground);
        xdotool("mouseup 1");
        auto selection = finish(f);
        ASSERT_TRUE(selection);
        EXPECT_EQ(selection->rect, (CaptureRect{300, 200, 400, 300}));
    }
}

// A throwaway server, so killing it leaves the shared one alone; the overlay must notice the dead
// connection and return nothing within 5 s.
TEST_F(AreaOverlay, LostDisplayEndsTheOverlayWithNothing) {
    test::Xvfb doomed(320, 200);
    setenv("DISPLAY", doomed.display().c_str(), 1);
    auto f = std::async(std::launch::async, [] { return run_area_overlay(false); });
    ASSERT_TRUE(test::wait_until([&] { return overlay_viewable(doomed.display()); }, 10s, "the overlay"));
    doomed.kill();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << "the overlay hangs after its display died";
    EXPECT_FALSE(f.get());
}

TEST_F(AreaOverlay, WorksWithoutSharedMemory) {
    // "-extension MIT-SHM" starts Xvfb with shared memory disabled, so the overlay has to paint
    // through the plain path.
    test::Xvfb plain(400, 300, 24, {"-extension", "MIT-SHM"});
    const auto picture = pattern(400, 300);
    ASSERT_TRUE(test::set_root_picture(plain.display(), 400, 300, picture));
    setenv("DISPLAY", plain.display().c_str(), 1);
    auto f = std::async(std::launch::async, [] { return run_area_overlay(false); });
    ASSERT_TRUE(test::wait_until([&] { return overlay_ready(plain.display()); }, 10s, "the overlay"));
    ASSERT_EQ(test::run_on_display(plain.display(), "xdotool mousemove 50 60 mousedown 1 mousemove 250 160"), 0);
    // The frame drawn through plain XPutImage: bright inside, dimmed outside.
    auto grabber = ScreenGrabber::open();  // this thread's cached connection is to the other server
    ASSERT_TRUE(grabber);
    std::optional<CapturedImage> seen;
    const auto drawn = test::wait_until(
        [&] {
            // A failed grab becomes an empty image, which fails the size check and keeps the poll
            // going.
            seen = grabber->grab({0, 0, 400, 300}).value_or(CapturedImage{});
            return seen->rgba.size() == 400u * 300 * 4 &&
                   rgb_at(seen->rgba, 400, 150, 110) == rgb_at(picture, 400, 150, 110);
        },
        10s, "the selection drawn bright");
    EXPECT_TRUE(drawn);
    ASSERT_TRUE(seen && !seen->rgba.empty());
    // (150,110) lies inside the drag [50,250)x[60,160) and must be bright; (350,250) lies outside
    // and must be dimmed.
    EXPECT_EQ(rgb_at(seen->rgba, 400, 150, 110), rgb_at(picture, 400, 150, 110));
    EXPECT_EQ(rgb_at(seen->rgba, 400, 350, 250), dim_pixel(rgb_at(picture, 400, 350, 250)));
    ASSERT_EQ(test::run_on_display(plain.display(), "xdotool mouseup 1"), 0);
    auto selection = finish(f);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->rect, (CaptureRect{50, 60, 200, 100}));
    // The image has stride 200 and its first pixel is the picture's (50,60), the rect's origin.
    EXPECT_EQ(rgb_at(selection->image.rgba, 200, 0, 0), rgb_at(picture, 400, 50, 60));
}

TEST_F(AreaOverlay, StarterRunsHooksOnItsThread) {
    std::promise<CaptureRect> selected;
    bool before_ran = false;
    {
        // Leaving this block destroys the jthread, which requests stop and joins, so before_ran is
        // read only after the overlay thread has ended. The promise carries the rect out; a cancel
        // would set a default rect and fail the comparison.
        std::jthread t = start_area_overlay(true, {.before = [&] { before_ran = true; },
                                                   .on_selected = [&](AreaSelection s) { selected.set_value(s.rect); },
                                                   .on_cancelled = [&] { selected.set_value({}); }});
        EXPECT_TRUE(test::wait_until([&] { return overlay_ready(server_->display()); }, 10s, "the overlay"));
        xdotool("mousemove 20 30 mousedown 1 mousemove 60 90 mouseup 1");
    }
    EXPECT_TRUE(before_ran);
    EXPECT_EQ(selected.get_future().get(), (CaptureRect{20, 30, 40, 60}));
}

// The main window leaves the screen before the picture freezes, however late its GUI
// thread gets round to the hide: the overlay waits for the server to unmap it.
TEST_F(AreaOverlay, HiddenMainWindowIsNotInThePicture) {
    auto window = platform::MainWindow::create({.title = "main",
                                                .width = 400,
                                                .height = 300,
                                                .min_width = 100,
                                                .min_height = 100,
                                                .icon = {},
                                                .background = {255, 0, 255}});
    ASSERT_TRUE(window) << window.error().chain();
    auto& main = **window;
    const uint32_t magenta = 0xFF00FF;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Presents frames until (20,20) reads the magenta background, proving the main window covers
    // that spot.
    for (;;) {
        main.present();
        main.wait_events(10ms);
        auto probe = grab_screen_rect({20, 20, 1, 1});
        if (probe && rgb_at(probe->rgba, 1, 0, 0) == magenta) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the main window never showed";
    }
    ASSERT_TRUE(platform::main_window_visible());

    auto f = std::async(std::launch::async, [] { return run_area_overlay(false, platform::MainWindowAtFreeze::Hide); });
    // A GUI thread busy with a slow frame: the hide waits for it (the time is the point).
    std::this_thread::sleep_for(150ms);
    // This thread keeps pumping the main window's events until the overlay shows; by then the
    // window must already be reported hidden.
    while (!overlay_viewable(server_->display())) {
        main.wait_events(10ms);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the overlay never showed";
    }
    EXPECT_FALSE(platform::main_window_visible());
    ASSERT_TRUE(test::wait_until([&] { return overlay_ready(server_->display()); }, 10s, "the overlay"));
    xdotool("mousemove 0 0 mousedown 1 mousemove 500 400 mouseup 1");
    auto selection = finish(f);
    ASSERT_TRUE(selection);
    ASSERT_EQ(selection->rect, (CaptureRect{0, 0, 500, 400}));
    // Counts pixels of the 500x400 selection that differ from the pattern; any magenta left by the
    // main window would count.
    int wrong = 0;
    for (uint32_t y = 0; y < 400; ++y)
        for (uint32_t x = 0; x < 500; ++x)
            wrong += rgb_at(selection->image.rgba, 500, x, y) != rgb_at(screen_, kW, x, y);
    EXPECT_EQ(wrong, 0) << "pixels of the main window in the frozen picture";
}

TEST_F(AreaOverlay, StopRequestClosesItAndNoHookRunsAfter) {
    // The program ending while the overlay is open: its owner stops the thread.
    std::stop_source stop;
    bool before_ran = false, after_ran = false;
    // The overlay gets the stop token; before must run, but neither on_selected nor on_cancelled
    // may run once the stop closes it.
    std::jthread t([&] {
        run_area_overlay(false,
                         {.before = [&] { before_ran = true; },
                          .on_selected = [&](AreaSelection) { after_ran = true; },
                          .on_cancelled = [&] { after_ran = true; }},
                         stop.get_token());
    });
    ASSERT_TRUE(test::wait_until([&] { return overlay_viewable(server_->display()); }, 10s, "the overlay"));
    // The 2 s bound covers the stop request and the join, the overlay's whole shutdown.
    const auto t0 = std::chrono::steady_clock::now();
    stop.request_stop();
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(overlay_viewable(server_->display()));
    EXPECT_TRUE(before_ran);
    EXPECT_FALSE(after_ran);
}

}  // namespace
}  // namespace zt
