/*
 * Checks the corner overlay's pure layout helpers (where the panel sits, the stop button's hit
 * box, the title and status texts, the meter bar's length, the blinking dot) and then the pixel
 * buffer that paint_corner_overlay returns for a frame. The buffer is read as row-major, W pixels
 * wide and kCornerOverlayHeight tall, with one 0xRRGGBB word per pixel, which is what rgb and at
 * assume. Flat areas are checked pixel by pixel against exact palette colours. Text is checked
 * through the set of colours inside a rectangle, since antialiasing blends glyph edges into shades
 * no test can list.
 */
#include "platform/api/corner_overlay.h"

#include <set>

#include <gtest/gtest.h>

namespace zt::platform {
namespace {

constexpr int W = kCornerOverlayWidth;

// Packs the channels as 0x00RRGGBB, so rgb(0, 208, 255) is 0x00D0FF.
std::uint32_t rgb(int r, int g, int b) { return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b); }
// Index y * W + x with no bounds check; every caller stays inside the panel.
std::uint32_t at(const std::vector<std::uint32_t>& px, int x, int y) { return px[std::size_t(y) * W + x]; }

// Distinct colours inside a rectangle (right and bottom exclusive).
std::set<std::uint32_t> colours_in(const std::vector<std::uint32_t>& px, int l, int t, int r, int b) {
    // A set collapses repeats, so its size counts distinct shades.
    std::set<std::uint32_t> out;
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) out.insert(at(px, x, y));
    return out;
}

TEST(CornerOverlayLayout, SitsInTheBottomRightCornerAndNeverOffTheTopLeft) {
    struct Case {
        int sw, sh, x, y;
    };
    // The cases fit x = max(16, sw − 480) and y = max(16, sh − 168): 1366x768 gives 886,600, and a
    // screen too small on either axis clamps that coordinate to 16 rather than letting it go
    // negative.
    for (const Case c : {Case{1920, 1080, 1440, 912}, Case{1366, 768, 886, 600}, Case{496, 184, 16, 16},
                         Case{400, 1080, 16, 912}, Case{1920, 100, 1440, 16}, Case{1, 1, 16, 16}}) {
        const auto p = corner_overlay_position(c.sw, c.sh);
        EXPECT_EQ(p.x, c.x) << c.sw << "x" << c.sh;
        EXPECT_EQ(p.y, c.y) << c.sw << "x" << c.sh;
    }
}

TEST(CornerOverlayLayout, StopButtonHitBoxIncludesItsEdgesOnly) {
    struct Case {
        int x, y;
        bool hit;
    };
    // Hits cover x 382–448 and y 10–34 with both ends included; one pixel past any edge, and
    // negative coordinates, miss.
    for (const Case c : {Case{448, 34, true}, Case{382, 10, true}, Case{415, 22, true}, Case{449, 20, false},
                         Case{381, 20, false}, Case{415, 9, false}, Case{415, 35, false}, Case{-1, -1, false}}) {
        EXPECT_EQ(corner_stop_button_hit(c.x, c.y), c.hit) << c.x << "," << c.y;
    }
}

TEST(CornerOverlayLayout, TitleShowsModeAndUnwrappedMinutes) {
    struct Case {
        CornerOverlayMode mode;
        std::int64_t s;
        const char* text;
    };
    // Minutes keep counting past 59: 3725 s is 62 min 5 s, 6000 s shows as 100:00, and a negative
    // time shows as 00:00.
    for (const Case& c : {Case{CornerOverlayMode::Recording, 0, "ЗАПИСЬ WebM  00:00"},
                          Case{CornerOverlayMode::Recording, 3725, "ЗАПИСЬ WebM  62:05"},
                          Case{CornerOverlayMode::Recording, 6000, "ЗАПИСЬ WebM  100:00"},
                          Case{CornerOverlayMode::Transcription, 59, "ТРАНСКРИБАЦИЯ  00:59"},
                          Case{CornerOverlayMode::Transcription, -3, "ТРАНСКРИБАЦИЯ  00:00"}}) {
        EXPECT_EQ(corner_overlay_title(c.mode, c.s), c.text);
    }
}

TEST(CornerOverlayLayout, MeterBarRightEdge) {
    struct Case {
        std::uint32_t level;
        int right;
    };
    // The bar starts at 268 and never ends before 270, so silence still shows 2 px; it reaches the
    // 370 limit from 999 up, and 4,000,000,000 neither wraps nor passes it.
    for (const Case c : {Case{0, 270}, Case{19, 270}, Case{25, 271}, Case{500, 319}, Case{999, 370}, Case{1000, 370},
                         Case{1001, 370}, Case{4'000'000'000u, 370}}) {
        EXPECT_EQ(corner_meter_right(c.level), c.right) << c.level;
    }
}

TEST(CornerOverlayLayout, DotBlinksEveryFiveTicks) {
    // Ticks 0–4 are lit and 5–9 dark, repeating every 10 ticks.
    for (std::uint64_t t = 0; t < 20; ++t) EXPECT_EQ(corner_dot_lit(t), (t / 5) % 2 == 0) << t;
}

TEST(CornerOverlayLayout, RunningLinePrefersInterimThenLastEntryThenPlaceholder) {
    CornerOverlayCells c;
    EXPECT_EQ(corner_running_line(c).kind, RunningLineKind::Placeholder);
    EXPECT_EQ(corner_running_line(c).text, "Слушаю речь... (бегущая строка)");
    // A finished entry renders as the speaker, a colon, then the text.
    c.last_entry = CornerOverlayCells::Entry{"Собеседник 2", "добрый день"};
    EXPECT_EQ(corner_running_line(c).kind, RunningLineKind::Entry);
    EXPECT_EQ(corner_running_line(c).text, "Собеседник 2: добрый день");
    // A non-empty partial outranks the finished entry.
    c.partial = "как слыш";
    EXPECT_EQ(corner_running_line(c).kind, RunningLineKind::Partial);
    EXPECT_EQ(corner_running_line(c).text, "как слыш");
    c.stream_info = "whisper base";
    c.activity = "Слушаю речь...";
    // The status joins stream info and activity with a spaced bullet.
    EXPECT_EQ(corner_status_text(c), "whisper base  •  Слушаю речь...");
}

TEST(CornerOverlayPaint, MetersDotAndButtonInTheirColours) {
    CornerOverlayFrame f;
    f.cells.mic_level = 500;
    f.cells.sys_level = 0;
    const auto lit = paint_corner_overlay(f);
    ASSERT_EQ(lit.size(), std::size_t(W) * kCornerOverlayHeight);
    EXPECT_EQ(at(lit, 7, 50), rgb(14, 14, 16));       // background
    EXPECT_EQ(at(lit, 268, 16), rgb(0, 208, 255));    // MIC bar start
    // At level 500 the bar runs from 268 through 318, matching the right edge of 319 that
    // corner_meter_right gives.
    EXPECT_EQ(at(lit, 318, 16), rgb(0, 208, 255));    // last lit pixel at 500
    EXPECT_EQ(at(lit, 319, 16), rgb(34, 34, 36));     // track beyond it
    EXPECT_EQ(at(lit, 269, 28), rgb(126, 255, 111));  // silent SYS keeps 2 px
    EXPECT_EQ(at(lit, 270, 28), rgb(34, 34, 36));
    EXPECT_EQ(at(lit, 19, 21), rgb(255, 92, 92));   // dot lit, recording accent
    EXPECT_EQ(at(lit, 444, 30), rgb(217, 56, 69));  // stop button body

    // Tick 5 is the first dark tick of the blink.
    f.tick = 5;
    EXPECT_EQ(at(paint_corner_overlay(f), 19, 21), rgb(56, 48, 48));  // dot dark
    f.tick = 0;
    f.mode = CornerOverlayMode::Transcription;
    // In transcription mode the lit dot takes the SYS meter's green instead of the recording red.
    EXPECT_EQ(at(paint_corner_overlay(f), 19, 21), rgb(126, 255, 111));
    f.cells.sys_level = 1000;
    // Level 1000 fills the track up to its last pixel, 369.
    EXPECT_EQ(at(paint_corner_overlay(f), 369, 28), rgb(126, 255, 111));  // full track
}

TEST(CornerOverlayPaint, TitleTextIsAntialiasedAndFollowsTheClock) {
    CornerOverlayFrame f;
    f.seconds = 3725;
    const auto a = paint_corner_overlay(f);
    // The title box is x 32–229 and y 11–32; 3725 and 3724 differ only in the clock's last digit,
    // so some pixel inside it must change.
    const auto title = colours_in(a, 32, 11, 230, 33);
    EXPECT_TRUE(title.contains(rgb(255, 92, 92)));
    // Antialiased edges blend the accent into the background.
    EXPECT_GT(title.size(), 4u);
    f.seconds = 3724;
    const auto b = paint_corner_overlay(f);
    bool differs = false;
    for (int y = 11; y < 33 && !differs; ++y)
        for (int x = 32; x < 230 && !differs; ++x) differs = at(a, x, y) != at(b, x, y);
    EXPECT_TRUE(differs) << "the clock did not change the title";
}

// Text a decoder cut in the middle of a character, or with line breaks, still shows
// on one line instead of vanishing.
TEST(CornerOverlayPaint, RunningLineSurvivesBrokenUtf8AndLineBreaks) {
    // An empty partial, a lone lead byte, text ending mid-character, and a string with a line
    // break.
    const std::string partials[] = {"", "\xd0", "при\xd0", "две\nстроки"};
    for (const std::string& partial : partials) {
        CornerOverlayFrame f;
        f.cells.partial = partial;
        const auto px = paint_corner_overlay(f);
        // Interior of the running-line box: x from 18 to W − 18, rows 62–91.
        const auto cs = colours_in(px, 18, 62, W - 18, 92);
        if (partial.empty()) {
            // An empty partial yields the placeholder, accepted either by its grey or by any
            // antialiased text.
            EXPECT_TRUE(cs.contains(rgb(144, 136, 136)) || cs.size() > 2) << "placeholder drawn";
            continue;
        }
        EXPECT_TRUE(cs.contains(rgb(0, 208, 255))) << "nothing drawn for a partial of " << partial.size() << " bytes";
        // One line, centred: the top and bottom rows of the box stay empty.
        EXPECT_EQ(colours_in(px, 18, 62, W - 18, 66), std::set{rgb(22, 22, 24)});
        // Rows 88–91 must hold only the box fill, matching the top rows checked just above.
        EXPECT_EQ(colours_in(px, 18, 88, W - 18, 92), std::set{rgb(22, 22, 24)});
    }
}

TEST(CornerOverlayPaint, LongLinesEndInsideTheirBoxes) {
    CornerOverlayFrame f;
    // Both strings are far wider than the panel, so each must be cut to fit its box.
    f.cells.partial = std::string(400, 'W');
    f.cells.stream_info = std::string(300, 'M');
    f.cells.activity = "x";
    const auto px = paint_corner_overlay(f);
    // Nothing of the text reaches the panel's margin or the border.
    for (int y = 60; y < 94; ++y)
        for (int x = W - 18; x < W - 12; ++x) EXPECT_EQ(at(px, x, y), rgb(22, 22, 24)) << x << "," << y;
    // The status line sits on the panel background (14, 14, 16) rather than on the running-line
    // box's fill, so its right margin is checked against that colour.
    for (int y = 38; y < 56; ++y)
        for (int x = W - 14; x < W - 3; ++x) EXPECT_EQ(at(px, x, y), rgb(14, 14, 16)) << x << "," << y;
    // The line still runs up to the end of its box (an ellipsis, not an empty tail).
    EXPECT_TRUE(colours_in(px, W - 40, 62, W - 18, 92).contains(rgb(0, 208, 255)));
}

}  // namespace
}  // namespace zt::platform
