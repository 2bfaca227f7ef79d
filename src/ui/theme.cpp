/*
 * Sets up the program's dark look and the outline its buttons draw. apply_theme starts from
 * ImGui's dark preset, then overrides rounding, spacing, padding and each colour slot it names
 * with palette entries. Frame borders are switched off, so widgets draw their state-dependent edge
 * through outline_last_item. That function reads ImGui's last-item rectangle and state, so it must
 * be called right after the item it outlines.
 */
#include "ui/theme.h"

#include <imgui.h>

#include "ui/imgui_color.h"
#include "ui/palette.h"

namespace zt::ui {

namespace {

// One radius for child windows, frames, grabs, tabs and scrollbars; outline_last_item reads
// FrameRounding back, so its outline follows the frame's corners.
constexpr float kWidgetRounding = 10.0f;

// Writes one palette colour into the current context's style; calls made before StyleColorsDark
// would be overwritten by it.
void set(ImGuiCol slot, Rgba c) { ImGui::GetStyle().Colors[slot] = to_imvec4(c); }

}  // namespace

void apply_theme() {
    // Runs first, so slots not set below keep the dark preset's values.
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();

    style.WindowRounding = 14.0f;
    style.WindowBorderSize = 1.0f;
    style.PopupRounding = 10.0f;
    style.PopupBorderSize = 1.0f;
    style.ChildRounding = kWidgetRounding;
    style.FrameRounding = kWidgetRounding;
    style.GrabRounding = kWidgetRounding;
    style.TabRounding = kWidgetRounding;
    style.ScrollbarRounding = kWidgetRounding;
    // Frames get their outline from outline_last_item(): ImGui's frame border
    // would share the windows' cyan colour and could not change on hover.
    style.FrameBorderSize = 0.0f;
    // widgets.cpp's rule subtracts the vertical 10 from its own spacing, so a rule's gap is not
    // this spacing added twice.
    style.ItemSpacing = ImVec2(10.0f, 10.0f);
    style.FramePadding = ImVec2(14.0f, 8.0f);
    style.WindowPadding = ImVec2(16.0f, 16.0f);

    set(ImGuiCol_Text, kText);
    set(ImGuiCol_TextDisabled, kMutedText);
    set(ImGuiCol_WindowBg, kPanel);
    set(ImGuiCol_ChildBg, with_alpha(kPanelDark, 0));
    set(ImGuiCol_PopupBg, kPanel);
    set(ImGuiCol_MenuBarBg, kPanel);
    set(ImGuiCol_Border, with_alpha(kAccentCyan, 55));
    set(ImGuiCol_BorderShadow, with_alpha(kDeepest, 0));

    // Text fields, check boxes, sliders and combo previews.
    set(ImGuiCol_FrameBg, kDeepest);
    set(ImGuiCol_FrameBgHovered, kRaised);
    set(ImGuiCol_FrameBgActive, kRaised);

    set(ImGuiCol_TitleBg, kPanel);
    set(ImGuiCol_TitleBgActive, kRaised);
    set(ImGuiCol_TitleBgCollapsed, kPanel);

    set(ImGuiCol_Button, kControl);
    set(ImGuiCol_ButtonHovered, kRaised);
    set(ImGuiCol_ButtonActive, kPressed);

    // Selectables, menu items, tree headers: selected rows carry the selection fill.
    set(ImGuiCol_Header, with_alpha(kAccentCyan, 70));
    set(ImGuiCol_HeaderHovered, kRaised);
    set(ImGuiCol_HeaderActive, kPressed);
    set(ImGuiCol_TextSelectedBg, with_alpha(kAccentCyan, 70));
    set(ImGuiCol_NavHighlight, kAccentCyan);
    set(ImGuiCol_DragDropTarget, kAccentCyan);

    set(ImGuiCol_CheckMark, kText);
    set(ImGuiCol_SliderGrab, kAccentCyan);
    set(ImGuiCol_SliderGrabActive, kPressed);

    set(ImGuiCol_Separator, kOutline);
    set(ImGuiCol_SeparatorHovered, kAccentCyan);
    set(ImGuiCol_SeparatorActive, kAccentCyan);
    set(ImGuiCol_ResizeGrip, with_alpha(kAccentCyan, 40));
    set(ImGuiCol_ResizeGripHovered, with_alpha(kAccentCyan, 140));
    set(ImGuiCol_ResizeGripActive, kAccentCyan);

    set(ImGuiCol_Tab, kControl);
    set(ImGuiCol_TabHovered, kRaised);
    set(ImGuiCol_TabActive, with_alpha(kAccentCyan, 70));
    set(ImGuiCol_TabUnfocused, kControl);
    set(ImGuiCol_TabUnfocusedActive, kRaised);

    set(ImGuiCol_ScrollbarBg, with_alpha(kDeepest, 0));
    set(ImGuiCol_ScrollbarGrab, kOutline);
    set(ImGuiCol_ScrollbarGrabHovered, kRaised);
    set(ImGuiCol_ScrollbarGrabActive, kPressed);

    set(ImGuiCol_PlotLines, kAccentCyan);
    set(ImGuiCol_PlotLinesHovered, kAccentGreen);
    set(ImGuiCol_PlotHistogram, kAccentCyan);
    set(ImGuiCol_PlotHistogramHovered, kAccentGreen);

    set(ImGuiCol_TableHeaderBg, kRaised);
    set(ImGuiCol_TableBorderStrong, kOutline);
    set(ImGuiCol_TableBorderLight, kOutline);
    set(ImGuiCol_TableRowBg, with_alpha(kPanel, 0));
    set(ImGuiCol_TableRowBgAlt, kPanel);
}

void outline_last_item() {
    // A held button is also the active item. Hover and hold both give cyan, and only holding
    // thickens the line: hovered but not pressed gives cyan at 1.0 point, idle gives kOutline at
    // 1.0.
    const bool held = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    const Rgba colour = held || hovered ? kAccentCyan : kOutline;
    const float width = held ? 1.2f : 1.0f;
    // Drawn on the window draw list after the item, so the line lies over the frame's fill.
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), to_imu32(colour),
                                        ImGui::GetStyle().FrameRounding, 0, width);
}

}  // namespace zt::ui
