/*
 * Tests font loading into an ImGui atlas. Each test opens a fresh headless ImGui context, then
 * load_and_build loads the given font files, builds the atlas texture and times the work. The
 * tests then check that the atlas holds one font per size from font_sizes plus one more, that
 * font(size) returns the expected nearest size, that every listed icon and every character of the
 * page labels has a glyph in every size, that the atlas stays small and builds fast, and that
 * missing or damaged files still leave a usable Latin font.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "imgui_context.h"
#include "support/temp_dir.h"
#include "ui/fonts.h"
#include "ui/glyphs.h"

namespace zt::ui {
namespace {

// Texture size of the built atlas and the milliseconds spent from loading the fonts to getting its
// pixels.
struct Atlas {
    int width = 0, height = 0;
    double build_ms = 0;
};

// Needs a current ImGui context. GetTexDataAsAlpha8 builds the atlas when it is not built yet, so
// the timing covers both loading and building.
Atlas load_and_build(const FontFiles& files) {
    const auto start = std::chrono::steady_clock::now();
    load_fonts(files);
    unsigned char* pixels = nullptr;
    Atlas a;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &a.width, &a.height);
    a.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(pixels, nullptr);
    return a;
}

// Decodes UTF-8 into code points with ImGui's own decoder; each step advances by the byte count
// the decoder reports.
std::u32string decode(std::string_view utf8) {
    std::u32string out;
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, end);
        out.push_back(c);
    }
    return out;
}

// Wine brings no fonts of its own, so the Windows fonts folder is empty under it (the
// program's Wine test puts stand-ins there); the checks of the default files wait for a
// real Windows. On Linux they always run.
#ifdef _WIN32
#define SKIP_WITHOUT_SYSTEM_FONTS()                                  \
    if (!std::filesystem::exists(default_font_files().text.front())) \
    GTEST_SKIP() << "no " << default_font_files().text.front().string() << " on this system"
#else
// Outside Windows the check is a no-op, so the default-file tests always run.
#define SKIP_WITHOUT_SYSTEM_FONTS() (void)0
#endif

// Labels as the pages draw them: Cyrillic, punctuation and icons together.
constexpr std::string_view kLabels[] = {
    "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖИК № 5",
    "Ґанок і їжак, Єва — «ў»",
    "☁ Загрузить на сервер (3 дня)",
    "🟢 Сервер доступен — 🔴 ошибка",
    "⚠ Профиль распознавания не скачан — откройте «Настройки»…",
    "📋 Копировать команды для консоли",
    "ℹ ✔ ✖ ■ ⏹ ▶ ⚡ ✂ ⬇ ↺ •",
    "🖥 🎬 💾 🗑 📝 📂 🔌 🎲 📖 🖼 🌐 🎙 📐",
};

TEST(Fonts, EveryUsedGlyphIsInEverySize) {
    SKIP_WITHOUT_SYSTEM_FONTS();
    test::ScopedImGui imgui;
    const Atlas atlas = load_and_build(default_font_files());
    std::cout << "atlas " << atlas.width << "x" << atlas.height << ", " << font_sizes().size() << " sizes, "
              << icon_code_points().size() << " listed icons, built in " << atlas.build_ms << " ms\n";

    // The atlas holds one font per listed size plus one more.
    ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, static_cast<int>(font_sizes().size()) + 1);
    for (float size : font_sizes()) {
        ImFont* f = font(size);
        ASSERT_NE(f, nullptr);
        EXPECT_FLOAT_EQ(f->FontSize, size);
        for (char32_t c : icon_code_points()) {
            // FindGlyphNoFallback returns null for a missing glyph instead of ImGui's fallback
            // character, so an absent icon is detected.
            const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(c));
            ASSERT_NE(g, nullptr) << "U+" << std::hex << static_cast<unsigned>(c) << " at " << size;
            // Visible requires the glyph to have drawn pixels, not only an empty advance.
            EXPECT_TRUE(g->Visible) << "U+" << std::hex << static_cast<unsigned>(c) << " at " << size;
        }
        for (std::string_view label : kLabels)
            for (char32_t c : decode(label))
                EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << "U+" << std::hex << static_cast<unsigned>(c) << " in \"" << label << "\"";
    }
}

TEST(Fonts, AtlasStaysSmallAndQuick) {
    SKIP_WITHOUT_SYSTEM_FONTS();
    test::ScopedImGui imgui;
    const Atlas atlas = load_and_build(default_font_files());
    // Whole Unicode blocks would need 2048 x 2048 or more.
    EXPECT_LE(atlas.width, 1024);
    EXPECT_LE(atlas.height, 1024);
    // Generous for a shared two-core machine; a warm build takes tens of ms.
    EXPECT_LT(atlas.build_ms, 1000.0);
}

TEST(Fonts, ClosestSizeIsPicked) {
    SKIP_WITHOUT_SYSTEM_FONTS();
    test::ScopedImGui imgui;
    load_and_build(default_font_files());
    // Each pair is the size asked for and the FontSize expected back; 0 and 48 check the ends of
    // the size list.
    const std::pair<float, float> cases[] = {
        {12.5f, 12.5f}, {12.4f, 12.5f}, {16.6f, 16.5f}, {15.0f, 14.5f}, {0.0f, 10.0f}, {20.0f, 17.0f}, {48.0f, 32.0f},
    };
    for (auto [asked, got] : cases) EXPECT_FLOAT_EQ(font(asked)->FontSize, got) << asked;
    // The large size carries letters for screenshot text.
    for (char32_t c : decode(kLabels[0])) EXPECT_NE(font(48.0f)->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr);
    // The body size is the atlas's first font, which ImGui uses by default.
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], font(12.5f));
}

TEST(Fonts, MissingOrDamagedFilesFallBack) {
    SKIP_WITHOUT_SYSTEM_FONTS();
    const FontFiles defaults = default_font_files();
    const zt::test::TempDir dir;
    const auto damaged = dir / "damaged.ttf";
    // A TrueType header and then nothing: readable, but no font.
    zt::test::write_file(damaged, std::string("\x00\x01\x00\x00\x00\x0c", 6) + std::string(64, 'x'));
    struct Case {
        const char* name;
        FontFiles files;
        bool cyrillic, icons;
    };
    // Each case gives the text and icon file lists, whether Cyrillic and icon glyphs must be
    // present, and relies on the Latin letter 'A' being present in every case, even when no file
    // is readable.
    const Case cases[] = {
        {"nothing readable", {{"/nonexistent/a.ttf", "/nonexistent/b.ttf"}, {"/nonexistent/c.ttf"}}, false, false},
        {"only a damaged text font", {{damaged}, defaults.icons}, false, false},
        {"second text font", {{"/nonexistent/a.ttf", defaults.text.front()}, defaults.icons}, true, true},
        {"damaged then good text font", {{damaged, defaults.text.front()}, defaults.icons}, true, true},
        {"no icon fonts", {{defaults.text.front()}, {"/nonexistent/c.ttf"}}, true, false},
        {"damaged icon font skipped", {{defaults.text.front()}, {damaged, defaults.icons.front()}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each case keeps the previous case's atlas and fonts from being seen.
        test::ScopedImGui imgui;
        const Atlas atlas = load_and_build(c.files);
        EXPECT_GT(atlas.width, 0);
        EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
        ImFont* f = font(14.0f);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->IsLoaded());
        EXPECT_NE(f->FindGlyphNoFallback(U'A'), nullptr);
        EXPECT_EQ(f->FindGlyphNoFallback(U'Ж') != nullptr, c.cyrillic);
        EXPECT_EQ(f->FindGlyphNoFallback(U'🎬') != nullptr, c.icons);
    }
}

}  // namespace
}  // namespace zt::ui
