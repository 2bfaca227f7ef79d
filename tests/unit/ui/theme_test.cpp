/*
 * Checks that apply_theme sets the style's colours and sizes to the palette's values, reading them
 * back from ImGuiStyle and comparing in bytes. A third test checks that the colour conversions
 * keep every byte. Each test sets up its own ImGui context before touching the style.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imgui_context.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"
#include "ui/theme.h"

namespace zt::ui {
namespace {

// Rounds each float channel times 255 to the nearest byte, so a stored 55/255 comes back as 55.
Rgba to_bytes(const ImVec4& v) {
    auto b = [](float f) { return static_cast<std::uint8_t>(std::lround(f * 255.0f)); };
    return {b(v.x), b(v.y), b(v.z), b(v.w)};
}

TEST(Theme, ColoursReachTheirWidgetStates) {
    test::ScopedImGui imgui;
    // Loading the light preset first shows that apply_theme overwrites these slots itself, instead
    // of depending on ImGui's default colours.
    ImGui::StyleColorsLight();  // whatever was there before is replaced
    apply_theme();
    const ImGuiStyle& style = ImGui::GetStyle();

    const std::pair<ImGuiCol, Rgba> cases[] = {
        {ImGuiCol_Text, {245, 245, 245}},       {ImGuiCol_WindowBg, {18, 18, 20}},
        {ImGuiCol_PopupBg, {18, 18, 20}},       {ImGuiCol_Border, {0, 208, 255, 55}},
        {ImGuiCol_FrameBg, {10, 10, 12}},       {ImGuiCol_Button, {28, 28, 31}},
        {ImGuiCol_ButtonHovered, {26, 26, 29}}, {ImGuiCol_ButtonActive, {0, 130, 170}},
        {ImGuiCol_Header, {0, 208, 255, 70}},   {ImGuiCol_TextSelectedBg, {0, 208, 255, 70}},
        {ImGuiCol_Separator, {38, 38, 44}},     {ImGuiCol_TableRowBgAlt, {18, 18, 20}},
    };
    for (const auto& [slot, want] : cases)
        EXPECT_EQ(to_bytes(style.Colors[slot]), want) << ImGui::GetStyleColorName(slot);
}

TEST(Theme, SizesAndRounding) {
    test::ScopedImGui imgui;
    apply_theme();
    const ImGuiStyle& s = ImGui::GetStyle();

    // Each entry holds the difference from the wanted size, so one loop can check them all and
    // name any that is off.
    const std::pair<const char*, float> scalars[] = {
        {"window rounding", s.WindowRounding - 14.0f},  {"window border", s.WindowBorderSize - 1.0f},
        {"menu rounding", s.PopupRounding - 10.0f},     {"widget rounding", s.FrameRounding - 10.0f},
        {"item spacing x", s.ItemSpacing.x - 10.0f},    {"item spacing y", s.ItemSpacing.y - 10.0f},
        {"button padding x", s.FramePadding.x - 14.0f}, {"button padding y", s.FramePadding.y - 8.0f},
        {"window margin x", s.WindowPadding.x - 16.0f}, {"window margin y", s.WindowPadding.y - 16.0f},
    };
    for (const auto& [name, diff] : scalars) EXPECT_FLOAT_EQ(diff, 0.0f) << name;
}

TEST(Theme, ColourConversionKeepsBytes) {
    // The cases are two palette colours, one with alpha 110, and one arbitrary colour. The float
    // form must round back to the same bytes, and the packed form must hold each channel at
    // ImGui's own shift.
    for (Rgba c : {kAccentCyan, with_alpha(kGlowPurple, 110), Rgba{1, 2, 3, 4}}) {
        EXPECT_EQ(to_bytes(to_imvec4(c)), c);
        const ImU32 packed = to_imu32(c);
        EXPECT_EQ((Rgba{static_cast<std::uint8_t>(packed >> IM_COL32_R_SHIFT),
                        static_cast<std::uint8_t>(packed >> IM_COL32_G_SHIFT),
                        static_cast<std::uint8_t>(packed >> IM_COL32_B_SHIFT),
                        static_cast<std::uint8_t>(packed >> IM_COL32_A_SHIFT)}),
                  c);
    }
}

}  // namespace
}  // namespace zt::ui
