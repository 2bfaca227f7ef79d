// The video path's screen reader: the picture it keeps stays equal to the screen through
// whole redraws (grabbed into a second picture that takes the first's place) and small
// ones (copied into whichever picture is current), and the rows it reports are exactly
// those that changed. Run with shared memory and without it (plain requests).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/screen.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// After gtest: Xlib defines Bool and None as macros.
#include <X11/Xlib.h>

namespace zt {
namespace {

// Not a multiple of the 32 pixels rows are compared in, so the last pixels of a row go
// through the comparison's tail.
constexpr uint32_t kW = 330;
constexpr uint32_t kH = 240;

struct Fill {
    int x, y;
    unsigned w, h;
    unsigned long rgb;
};

struct Step {
    const char* what;
    std::vector<Fill> fills;
    std::optional<platform::ChangedRows> rows;  // what refresh_bgra must report
};

uint32_t pixel_at(const platform::BgraRows& p, uint32_t x, uint32_t y) {
    const uint8_t* q = p.data + y * p.stride + x * 4;
    return (uint32_t{q[2]} << 16) | (uint32_t{q[1]} << 8) | q[0];
}

class ScreenRefresh : public testing::TestWithParam<bool> {};

TEST_P(ScreenRefresh, HeldPictureFollowsTheScreenAndChangedRowsAreExact) {
    std::vector<std::string> extra;
    if (!GetParam()) extra = {"-extension", "MIT-SHM"};
    test::Xvfb server(kW, kH, 24, extra);
    test::ScopedEnv env("DISPLAY", server.display());
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_NE(dpy, nullptr);
    Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    // What the screen should show, drawn alongside the server.
    std::vector<uint32_t> screen(size_t{kW} * kH, 0);
    auto draw = [&](const Fill& f) {
        XSetForeground(dpy, gc, f.rgb);
        XFillRectangle(dpy, root, gc, f.x, f.y, f.w, f.h);
        for (unsigned y = 0; y < f.h; ++y)
            for (unsigned x = 0; x < f.w; ++x) screen[(f.y + y) * kW + f.x + x] = static_cast<uint32_t>(f.rgb);
    };
    draw({0, 0, kW, kH, 0x204060});
    XSync(dpy, False);

    auto reader = platform::ScreenReader::open();
    ASSERT_TRUE(reader) << reader.error().chain();
    platform::BgraRows picture;
    auto first = reader->refresh_bgra(0, 0, kW, kH, picture);
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_EQ(*first, (platform::ChangedRows{0, kH}));

    const Step steps[] = {
        {"whole screen, new colour", {{0, 0, kW, kH, 0x906030}}, platform::ChangedRows{0, kH}},
        {"whole screen, same colour, a band of rows changed",
         {{0, 0, kW, kH, 0x906030}, {0, 100, kW, 4, 0x10F010}},
         platform::ChangedRows{100, 104}},
        {"small rectangle after the pictures traded places",
         {{50, 30, 8, 10, 0xFFFFFF}},
         platform::ChangedRows{30, 40}},
        {"a rectangle drawn over with its own colour", {{50, 30, 8, 10, 0xFFFFFF}}, std::nullopt},
        {"whole screen again, changes at the top and bottom rows",
         {{0, 0, kW, kH, 0x906030}, {0, 0, 1, 1, 0x000001}, {kW - 1, kH - 1, 1, 1, 0x000002}},
         platform::ChangedRows{0, kH}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (const Fill& f : step.fills) draw(f);
        XSync(dpy, False);
        // The server has drawn; its Damage event reaches the reader's connection a moment later.
        std::optional<platform::ChangedRows> rows;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            auto r = reader->refresh_bgra(0, 0, kW, kH, picture);
            ASSERT_TRUE(r) << r.error().chain();
            rows = *r;
        } while (!rows && step.rows && std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(rows, step.rows);
        ASSERT_NE(picture.data, nullptr);
        ASSERT_GE(picture.stride, size_t{kW} * 4);
        int wrong = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) wrong += pixel_at(picture, x, y) != screen[y * kW + x];
        EXPECT_EQ(wrong, 0);
    }
    // Nothing drawn: nothing read, nothing changed.
    auto idle = reader->refresh_bgra(0, 0, kW, kH, picture);
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, std::nullopt);
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryOrNot, ScreenRefresh, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SharedMemory" : "PlainRequests"; });

}  // namespace
}  // namespace zt
