/*
 * Tests the corner overlay window against a private 1920 × 1080 Xvfb server, checking its place,
 * size and focus hints, the pixels it shows, stop-button clicks, its stacking above ordinary
 * windows, closing at any moment, and failure with no display. One server serves the whole suite.
 * Each test points DISPLAY at it and opens its own Xlib connection, which it uses only to inspect
 * and poke the server while the overlay opens a connection of its own. Every overlay gets fixed
 * cells, and its on_stop callback counts into stops_, so each test can tell how many stops were
 * pushed.
 */
#include "platform/api/corner_overlay.h"

#include <atomic>
#include <cstdlib>
#include <thread>

// gtest before Xlib, whose macros (None, Bool) break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "support/child_process.h"
#include "support/xvfb.h"
#include "support/wait.h"

namespace zt::platform {
namespace {

using namespace std::chrono_literals;
constexpr int kX = 1440, kY = 912;  // where it belongs on 1920 × 1080
// Matched against each top-level window's WM_CLASS res_class to find overlay windows.
constexpr const char* kClass = "PelorinCornerHudWnd";

// Returning 0 keeps Xlib's default handler from ending the process, for example when a query
// touches a window the overlay has just destroyed.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

class CornerOverlayWindow : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::Xvfb(1920, 1080); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // This is reset on every test because the last test points DISPLAY at a missing server,
        // and the overlay reads DISPLAY to choose its server.
        setenv("DISPLAY", server_->display().c_str(), 1);
        d_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(d_, nullptr);
        XSetErrorHandler(ignore_errors);
    }
    void TearDown() override {
        if (d_) XCloseDisplay(d_);
    }

    // The cells are fixed so that paint_corner_overlay can rebuild the expected frame exactly.
    // on_stop captures this, so every overlay must be gone before the fixture is.
    CornerOverlayParams params() {
        CornerOverlayParams p;
        p.read_cells = [] {
            CornerOverlayCells c;
            c.mic_level = 640;
            c.sys_level = 120;
            c.stream_info = "Модель base · CPU";
            c.activity = "Слушаю речь...";
            c.last_entry = CornerOverlayCells::Entry{"Я", "Проверка связи, приём"};
            return c;
        };
        p.on_stop = [this] { stops_.fetch_add(1); };
        return p;
    }

    // Top-level windows of our class, mapped or not.
    std::vector<Window> overlay_windows() {
        std::vector<Window> out;
        Window root = DefaultRootWindow(d_), parent = 0, *children = nullptr;
        unsigned n = 0;
        // If the query fails this returns an empty list, just as it does when no overlay exists.
        if (!XQueryTree(d_, root, &root, &parent, &children, &n)) return out;
        for (unsigned i = 0; i < n; ++i) {
            XClassHint hint{};
            if (XGetClassHint(d_, children[i], &hint)) {
                if (std::string(hint.res_class) == kClass) out.push_back(children[i]);
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        // XQueryTree lists children from bottom to top, which is why stack_index can compare
        // positions directly.
        if (children) XFree(children);
        return out;
    }

    // Stacking position among the root's children, bottom = 0.
    int stack_index(Window w) {
        Window root = DefaultRootWindow(d_), parent = 0, *children = nullptr;
        unsigned n = 0;
        int at = -1;
        if (XQueryTree(d_, root, &root, &parent, &children, &n))
            for (unsigned i = 0; i < n; ++i)
                if (children[i] == w) at = static_cast<int>(i);
        if (children) XFree(children);
        return at;
    }

    std::vector<std::uint32_t> screen_pixels(int x, int y, int w, int h) {
        // An empty result means the grab failed, and no frame comparison can then succeed. Only
        // the low 24 bits of each pixel are kept.
        XImage* img = XGetImage(d_, DefaultRootWindow(d_), x, y, w, h, AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        if (!img) return out;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) out.push_back(static_cast<std::uint32_t>(XGetPixel(img, i, j)) & 0xffffff);
        XDestroyImage(img);
        return out;
    }

    // A real pointer click, processed by the server before this returns.
    void click(int x, int y) {
        XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        // XSync makes the server handle the faked motion and both button events before this
        // returns.
        XSync(d_, False);
    }

    static test::Xvfb* server_;
    Display* d_ = nullptr;
    std::atomic<int> stops_{0};
};
test::Xvfb* CornerOverlayWindow::server_ = nullptr;

TEST_F(CornerOverlayWindow, ShowsInTheCornerWhatItPaintsWithTheInjectedClock) {
    const auto t0 = std::chrono::steady_clock::now();
    auto p = params();
    // The clock runs 3725 s past started_at, that is 62 × 60 + 5, so the overlay shows 62:05.
    p.clock = [t0] { return t0 + 3725s; };
    p.started_at = t0;
    auto overlay = CornerOverlay::open(p);
    // wait_shown returns the overlay's X window, or 0 if it was never shown in time.
    const auto w = overlay->wait_shown(10s);
    ASSERT_NE(w, 0u);

    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(d_, w, &a));
    Window child = 0;
    int sx = 0, sy = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &sx, &sy, &child);
    EXPECT_EQ(sx, kX);
    EXPECT_EQ(sy, kY);
    EXPECT_EQ(a.width, kCornerOverlayWidth);
    EXPECT_EQ(a.height, kCornerOverlayHeight);
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(a.map_state, IsViewable);
    XWMHints* hints = XGetWMHints(d_, w);
    ASSERT_NE(hints, nullptr);
    // The input hint is set and false, so the window manager is asked never to give the window
    // keyboard focus.
    EXPECT_TRUE((hints->flags & InputHint) && !hints->input) << "asks for keyboard focus";
    XFree(hints);

    // The screen shows a painted frame at 62:05 (the dot may be on or off).
    const auto cells = p.read_cells();
    auto frame_at = [&](std::int64_t s, std::uint64_t tick) {
        return paint_corner_overlay({CornerOverlayMode::Recording, s, tick, cells});
    };
    const auto shown = screen_pixels(kX, kY, kCornerOverlayWidth, kCornerOverlayHeight);
    // Ticks 0 and 5 cover both dot phases. Differing from 3724 proves the injected clock drives
    // the time shown.
    EXPECT_TRUE(shown == frame_at(3725, 0) || shown == frame_at(3725, 5));
    EXPECT_NE(shown, frame_at(3724, 0));
    EXPECT_NE(shown, frame_at(3724, 5));

    // An optional screenshot of the whole root window, taken with ImageMagick's import.
    if (const char* dir = std::getenv("ZT_SCREENSHOT_DIR")) {
        const auto r =
            test::run_process({{"import", "-window", "root", std::string(dir) + "/corner_overlay.png"}}, 30s);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST_F(CornerOverlayWindow, MissedClickKeepsItAndFocusAndOrdinaryWindowsStayBelow) {
    const int screen = DefaultScreen(d_);
    // A focused ordinary window elsewhere, as the user's editor would be.
    const Window editor =
        XCreateSimpleWindow(d_, DefaultRootWindow(d_), 100, 100, 300, 200, 0, 0, WhitePixel(d_, screen));
    XMapWindow(d_, editor);
    XSync(d_, False);
    // The focus is set before the overlay opens, so the check below can tell whether the overlay
    // took it.
    XSetInputFocus(d_, editor, RevertToParent, CurrentTime);
    XSync(d_, False);

    auto overlay = CornerOverlay::open(params());
    const Window w = overlay->wait_shown(10s);
    ASSERT_NE(w, 0u);

    click(kX + 449, kY + 20);  // one pixel right of the stop button
    // A window mapped over the corner afterwards: the overlay sees it only after the
    // click, so once it has lifted itself above, the click has been handled too.
    const Window cover =
        XCreateSimpleWindow(d_, DefaultRootWindow(d_), kX - 50, kY - 50, 600, 200, 0, 0, BlackPixel(d_, screen));
    XMapWindow(d_, cover);
    XSync(d_, False);
    EXPECT_TRUE(test::wait_until([&] { return stack_index(w) > stack_index(cover); }, 5s))
        << "stayed under an ordinary window";
    // A miss one pixel outside the button pushes no stop, leaves the overlay open and keeps the
    // same window.
    EXPECT_EQ(stops_.load(), 0);
    EXPECT_FALSE(overlay->ended());
    EXPECT_EQ(overlay->native_window(), w);

    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    EXPECT_EQ(focus, editor) << "the overlay took the focus";

    XDestroyWindow(d_, cover);
    XDestroyWindow(d_, editor);
    XSync(d_, False);
}

TEST_F(CornerOverlayWindow, StopButtonCornerPushesStopOnceAndClosesTheWindow) {
    auto overlay = CornerOverlay::open(params());
    ASSERT_NE(overlay->wait_shown(10s), 0u);
    // With 448 inside and 449 outside, this pair of clicks pins the button's right edge exactly.
    click(kX + 448, kY + 34);  // bottom-right corner of the button, still inside
    EXPECT_TRUE(test::wait_until([&] { return overlay->ended(); }, 5s));
    EXPECT_EQ(stops_.load(), 1);
    // Once it has ended, native_window reports 0 and no window of the class is left.
    EXPECT_EQ(overlay->native_window(), 0u);
    EXPECT_TRUE(overlay_windows().empty());
    overlay.reset();  // closing after it closed itself is fine
    EXPECT_EQ(stops_.load(), 1);
}

TEST_F(CornerOverlayWindow, ClosingRightAfterOpeningLeavesNoWindow) {
    for (int i = 0; i < 20; ++i) {
        auto overlay = CornerOverlay::open(params());
        // Odd rounds wait 1, 3 … 19 ms before closing and even rounds close at once, so
        // destruction lands at different points of startup.
        if (i % 2) overlay->wait_shown(std::chrono::milliseconds(i));  // close at different moments
        overlay.reset();
        ASSERT_TRUE(overlay_windows().empty()) << "round " << i;
    }
    auto shown = CornerOverlay::open(params());
    ASSERT_NE(shown->wait_shown(10s), 0u);
    // Exactly one window while it is shown confirms that overlay_windows finds it, so the empty
    // results above mean something.
    EXPECT_EQ(overlay_windows().size(), 1u);
    shown.reset();
    EXPECT_TRUE(overlay_windows().empty());
    EXPECT_EQ(stops_.load(), 0);
}

TEST_F(CornerOverlayWindow, WithoutADisplayItEndsAndTheSessionGoesOn) {
    // No server listens on this display. The overlay must end with no window and without calling
    // on_stop.
    setenv("DISPLAY", ":2147483", 1);
    auto overlay = CornerOverlay::open(params());
    EXPECT_EQ(overlay->wait_shown(10s), 0u);
    EXPECT_TRUE(overlay->ended());
    overlay.reset();
    EXPECT_EQ(stops_.load(), 0);
}

}  // namespace
}  // namespace zt::platform
