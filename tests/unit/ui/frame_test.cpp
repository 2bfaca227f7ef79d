/*
 * Renders real ImGui frames without a window, using the program's fonts and theme, rasterises them
 * into a software canvas and checks pixel colours: the header logo outline, a button outline that
 * changes on hover, the background glows clipped to their panel, and coloured status signs next to
 * text. render_frame runs two frames so hover state exists, then paints the last frame's draw data
 * with the font atlas pixels. distance and over give a colour tolerance and rebuild expected alpha
 * blends.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "imgui_context.h"
#include "soft_render.h"
#include "ui/background.h"
#include "ui/fonts.h"
#include "ui/header_logo.h"
#include "ui/icon_text.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"
#include "ui/theme.h"

namespace zt::ui {
namespace {

constexpr int kWidth = 640, kHeight = 360;

// Runs one headless frame with the program's fonts and theme, draws `scene`
// and returns what it painted over a panel-dark canvas. Set ZT_UI_DUMP_DIR to
// keep a PNG of it.
test::SoftCanvas render_frame(const std::string& name, const std::function<void()>& scene,
                              ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX)) {
    // The context lives only for this call, so the canvas must be painted before the function
    // returns.
    test::ScopedImGui imgui;
    load_fonts();
    apply_theme();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60.0f;
    // With no ini file name, ImGui reads and writes no settings file.
    io.IniFilename = nullptr;
    unsigned char* atlas = nullptr;
    int aw = 0, ah = 0;
    // This builds the atlas and keeps its alpha pixels, which the canvas samples when it paints
    // text.
    io.Fonts->GetTexDataAsAlpha8(&atlas, &aw, &ah);

    // The default -FLT_MAX position means no mouse, so nothing is hovered.
    io.MousePos = mouse;
    // Hovering needs the window from the frame before; the second frame counts.
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        // Pushed and popped inside each frame so the style stack stays balanced across both
        // frames.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec4(kPanelDark));
        ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        scene();
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::Render();
    }

    // Painting uses ImGui's draw data, which belongs to the context still alive here.
    test::SoftCanvas canvas(kWidth, kHeight, {0, 0, 0});
    canvas.render(*ImGui::GetDrawData(), atlas, aw, ah);
    if (const char* dir = std::getenv("ZT_UI_DUMP_DIR")) canvas.write_png(std::string(dir) + "/" + name + ".png");
    return canvas;
}

// Sum of absolute RGB differences, alpha ignored; (10,20,30) against (13,18,30) gives 5.
int distance(Rgba a, Rgba b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// Source-over blend onto an opaque colour; black under white at alpha 127 gives round(255 ×
// 127/255) = 127 per channel.
Rgba over(Rgba dst, Rgba src) {
    const float a = src.a / 255.0f;
    auto ch = [a](int d, int s) { return static_cast<std::uint8_t>(std::lround(d * (1.0f - a) + s * a)); };
    return {ch(dst.r, src.r), ch(dst.g, src.g), ch(dst.b, src.b), 255};
}

TEST(Frame, HeaderLogoOutlineFollowsActivity) {
    struct Case {
        bool active;
        Rgba outline, other;
    };
    // Idle logos are outlined cyan and active ones green; each case also names the other accent so
    // the edge must be closer to the right one.
    for (const Case& c : {Case{false, kAccentCyan, kAccentGreen}, Case{true, kAccentGreen, kAccentCyan}}) {
        SCOPED_TRACE(c.active ? "active" : "idle");
        const ImVec2 at(100, 50);
        const auto canvas = render_frame(c.active ? "logo_active" : "logo_idle",
                                         [&] { paint_header_logo(ImGui::GetWindowDrawList(), at, c.active, 1.25); });
        // Left edge, halfway down: the outline; the middle: the dark fill.
        const Rgba edge = canvas.at(100, 65);
        EXPECT_LT(distance(edge, c.outline), distance(edge, c.other));
        EXPECT_LT(distance(canvas.at(103, 58), kPanelDark), 30);
        // The middle bar, centred at x = left + 15, is lit at the vertical centre.
        EXPECT_GT(canvas.at(115, 65).g, 180);
    }
}

TEST(Frame, ButtonOutlineFollowsHover) {
    struct Case {
        const char* name;
        ImVec2 mouse;
        Rgba outline, fill;
    };
    const ImVec2 at(100, 100);
    // The button covers 100..300 by 100..140, so the idle mouse at (400, 300) is outside it and
    // (120, 110) is inside.
    for (const Case& c : {Case{"button_idle", ImVec2(400, 300), kOutline, kControl},
                          Case{"button_hovered", ImVec2(120, 110), kAccentCyan, kRaised}}) {
        SCOPED_TRACE(c.name);
        const auto canvas = render_frame(
            c.name,
            [&] {
                ImGui::SetCursorScreenPos(at);
                ImGui::Button("💾 Сохранить PNG", ImVec2(200, 40));
                // outline_last_item draws around the item just submitted, here the button.
                outline_last_item();
            },
            c.mouse);
        // Middle of the left edge, then inside the fill away from the label.
        EXPECT_LE(distance(canvas.at(100, 120), c.outline), 30);
        // The fill must match within 3, much tighter than the outline's 30.
        EXPECT_LE(distance(canvas.at(104, 120), c.fill), 3);
    }
}

TEST(Frame, BackgroundGlowsStayInTheirPanel) {
    const ImVec2 min(40, 30), max(600, 330);
    const double t = 0.0;
    const auto canvas = render_frame("background", [&] { paint_background(ImGui::GetWindowDrawList(), min, max, t); });
    const float w = max.x - min.x, h = max.y - min.y;
    // t = 0: cos 0 = 1, sin 0 = 0.
    const int cx = static_cast<int>(min.x + 0.14f * w + 18.0f), cy = static_cast<int>(min.y + 0.12f * h);
    Rgba want = kPanelDark;
    // The expected colour is the panel with three cyan layers of alpha 6, 8 and 10 blended on in
    // that order.
    for (std::uint8_t a : {6, 8, 10}) want = over(want, with_alpha(kAccentCyan, a));
    EXPECT_LE(distance(canvas.at(cx, cy), want), 3) << int(canvas.at(cx, cy).b);

    // px = 600 − 78.4 = 521.6, truncated to 521, and py = 330 − 42 + 14 = 302.
    const int px = static_cast<int>(max.x - 0.14f * w), py = static_cast<int>(max.y - 0.14f * h + 14.0f);
    Rgba purple = kPanelDark;
    for (std::uint8_t a : {6, 8, 10}) purple = over(purple, with_alpha(kGlowPurple, a));
    EXPECT_LE(distance(canvas.at(px, py), purple), 3);

    // Outside the panel nothing is painted, though the circles reach there.
    EXPECT_EQ(canvas.at(20, 20), kPanelDark);
    EXPECT_EQ(canvas.at(620, 340), kPanelDark);
}

TEST(Frame, StatusSignsKeepTheirColour) {
#ifdef _WIN32
    // The signs come from the system's symbol fonts; Wine brings none.
    if (!std::filesystem::exists(default_font_files().icons.front())) GTEST_SKIP() << "no symbol font on this system";
#endif
    struct Case {
        const char* name;
        const char* text;
        Rgba sign;
    };
    for (const Case& c : {Case{"green_sign", "🟢 Сервер доступен", kAccentGreen},
                          Case{"red_sign", "🔴 Нет соединения", kRecordingRed}}) {
        SCOPED_TRACE(c.name);
        ImVec2 min, max;
        const auto canvas = render_frame(c.name, [&] {
            // A fixed 16 px font keeps the sign and the text large enough to give over 40 matching
            // pixels each.
            ImGui::PushFont(font(16.0f));
            min = ImGui::GetCursorScreenPos();
            text_with_icons(c.text, kText);
            // Bottom-right corner of the text item; with min this bounds the scanned region.
            max = ImGui::GetItemRectMax();
            ImGui::PopFont();
        });
        int sign_pixels = 0, text_pixels = 0;
        for (int y = static_cast<int>(min.y); y < static_cast<int>(max.y); ++y) {
            for (int x = static_cast<int>(min.x); x < static_cast<int>(max.x); ++x) {
                const Rgba p = canvas.at(x, y);
                // A pixel within 40 of a colour counts for it; a pixel may count for both colours
                // or for neither.
                if (distance(p, c.sign) < 40) ++sign_pixels;
                if (distance(p, kText) < 40) ++text_pixels;
            }
        }
        EXPECT_GT(sign_pixels, 40);
        EXPECT_GT(text_pixels, 40);
    }
}

}  // namespace
}  // namespace zt::ui
