/*
 * Draws the main window's top row into the current ImGui window: an animated logo, the two brand
 * words, four tab buttons and a tray button pushed to the right edge. show_header first fixes one
 * row height, then every helper centres its own item vertically inside that row from the row's
 * top, so items of different fonts line up. Clicks are only recorded in a HeaderResult for the
 * caller. Finally the cursor is put back below the whole row.
 */
#include "ui/header.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>

#include "ui/fonts.h"
#include "ui/header_logo.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace zt::ui {
namespace {

// The order must follow the Tab enum's numbering, because show_header casts each index straight to
// Tab.
constexpr std::array<const char*, 4> kTabLabels = {"Главная", "Редактор", "История", "Настройки"};
// Paired with kTabLabels by index; the probe gets "selected" for the current tab.
constexpr std::array<const char*, 4> kTabProbes = {"tab.home", "tab.editor", "tab.history", "tab.settings"};

// Moves the cursor down so an item of `height` sits in the middle of the row.
void center_in_row(float row_top, float row_height, float height) {
    // Only y changes. For example, with a 30-point row and a 21-point button, the top lands at
    // row_top + 4.5.
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, row_top + (row_height - height) * 0.5f});
}

// A frame button's height in that font, known before the button exists so it can be centred first.
float button_height(ImFont* font) { return font->FontSize + ImGui::GetStyle().FramePadding.y * 2; }

void brand_word(const char* word, Rgba colour, float row_top, float row_height) {
    ImFont* f = font(16.5f);
    center_in_row(row_top, row_height, f->FontSize);
    ImGui::PushFont(f);
    ImGui::TextColored(to_imvec4(colour), "%s", word);
    ImGui::PopFont();
}

// The selected tab gets cyan text and a faint cyan fill, and others fill kRaised on hover; both
// states get a cyan outline. Four colours, one var and one font are pushed and popped in matching
// counts.
bool tab_button(const char* label, bool selected, float row_top, float row_height) {
    ImFont* f = font(13.0f);
    center_in_row(row_top, row_height, button_height(f));
    ImGui::PushFont(f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(selected ? kAccentCyan : kMutedText));
    const Rgba fill = selected ? with_alpha(kAccentCyan, 28) : with_alpha(kPanel, 0);
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(fill));
    // A selected tab keeps its own fill while hovered instead of switching to kRaised.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(selected ? fill : kRaised));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(kPressed));
    const bool clicked = ImGui::Button(label);
    if (selected || ImGui::IsItemHovered()) {
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), to_imu32(kAccentCyan),
                                            8.0f, 0, 1.0f);
    }
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    return clicked;
}

bool tray_button(float row_top, float row_height) {
    static constexpr const char* kLabel = "В трей";
    ImFont* f = font(12.0f);
    // The width is measured from the label and padding ahead of time, because the button must be
    // placed before it is drawn.
    const float width = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, kLabel).x + ImGui::GetStyle().FramePadding.x * 2;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    // Moves to right minus width, unless the tabs already reach past that point, in which case the
    // button simply follows them.
    ImGui::SetCursorScreenPos({std::max(ImGui::GetCursorScreenPos().x, right - width), ImGui::GetCursorScreenPos().y});
    center_in_row(row_top, row_height, button_height(f));
    ImGui::PushFont(f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 7.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(kRaised));
    const bool clicked = ImGui::Button(kLabel);
    outline_last_item();
    probe_item("header.tray");
    // Hover is read while the button is still the last item; the tooltip is set after the pops.
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopFont();
    if (hovered) ImGui::SetTooltip("Свернуть в системный трей (клик по иконке или хоткеи вернут окно)");
    return clicked;
}

}  // namespace

HeaderResult show_header(const HeaderView& view) {
    HeaderResult result;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // The larger of the logo (30) and a 13-point tab button decides the row height.
    const float row_height = std::max(kHeaderLogoSize, button_height(font(13.0f)));

    ImGui::SetCursorScreenPos({row.x, row.y + (row_height - kHeaderLogoSize) * 0.5f});
    paint_header_logo(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), view.active, view.time_s);
    // paint_header_logo only draws, so this reserves the logo's space in the layout.
    ImGui::Dummy({kHeaderLogoSize, kHeaderLogoSize});

    ImGui::SameLine(0, 4);
    brand_word("Zorvik", kAccentCyan, row.y, row_height);
    // The gap is the width of one space in the 16.5-point font, so the two coloured words read as
    // one name.
    ImGui::SameLine(0, font(16.5f)->CalcTextSizeA(font(16.5f)->FontSize, FLT_MAX, 0, " ").x);
    brand_word("Tavolin", kAccentGreen, row.y, row_height);

    ImGui::SameLine(0, 14);
    for (std::size_t i = 0; i < kTabLabels.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const Tab tab = static_cast<Tab>(i);
        // When several tabs are reported clicked, the later one in the loop wins.
        if (tab_button(kTabLabels[i], view.current == tab, row.y, row_height)) result.select = tab;
        probe_item(kTabProbes[i], view.current == tab ? "selected" : "");
    }

    result.to_tray = tray_button(row.y, row_height);
    // Leave the cursor below the whole row, whatever the items' own heights.
    ImGui::SetCursorScreenPos({row.x, row.y + row_height});
    return result;
}

}  // namespace zt::ui
