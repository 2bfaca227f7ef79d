/*
 * Draws the header row: the animated logo, the two brand words, one tab button per page and a tray
 * button pushed to the right edge. The row height is the larger of the logo and a tab button.
 * Every item is vertically centred in that row through center_in_row, so items in different font
 * sizes still line up. Clicking a tab writes the page into AppState directly; the tray button only
 * hides the window.
 */
#include <imgui.h>

#include <array>

#include "app/main_view.h"
#include "platform/api/main_window.h"
#include "ui/fonts.h"
#include "ui/header_logo.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"
#include "ui/theme.h"

namespace zt {
namespace {

// Order matters: index i becomes Page value i, so this array must follow the Page enumeration.
constexpr std::array<const char*, 4> kTabLabels = {"Главная", "Редактор", "История", "Настройки"};

// Moves the cursor down so an item of `height` sits in the middle of the row.
void center_in_row(float row_top, float row_height, float height) {
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, row_top + (row_height - height) * 0.5f});
}

// Height of a one-line ImGui button in this font: the glyph height plus top and bottom frame
// padding.
float button_height(ImFont* font) { return font->FontSize + ImGui::GetStyle().FramePadding.y * 2; }

void brand_word(const char* word, ui::Rgba colour, float row_top, float row_height) {
    ImFont* f = ui::font(16.5f);
    center_in_row(row_top, row_height, f->FontSize);
    ImGui::PushFont(f);
    ImGui::TextColored(ui::to_imvec4(colour), "%s", word);
    ImGui::PopFont();
}

bool tab_button(const char* label, bool selected, float row_top, float row_height) {
    ImFont* f = ui::font(13.0f);
    center_in_row(row_top, row_height, button_height(f));
    ImGui::PushFont(f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(selected ? ui::kAccentCyan : ui::kMutedText));
    // Unselected tabs get a fully transparent fill, so only the text and the hover outline show.
    const ui::Rgba fill = selected ? ui::with_alpha(ui::kAccentCyan, 28) : ui::with_alpha(ui::kPanel, 0);
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(fill));
    // A selected tab keeps its own fill when hovered instead of turning raised.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_imvec4(selected ? fill : ui::kRaised));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_imvec4(ui::kPressed));
    const bool clicked = ImGui::Button(label);
    if (selected || ImGui::IsItemHovered()) {
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ui::to_imu32(ui::kAccentCyan), 8.0f, 0, 1.0f);
    }
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    return clicked;
}

void tray_button(float row_top, float row_height) {
    static constexpr const char* kLabel = "В трей";
    ImFont* f = ui::font(12.0f);
    // The width is measured in the 12 px font before it is pushed, so the right alignment below
    // matches the drawn button.
    const float width = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, kLabel).x + ImGui::GetStyle().FramePadding.x * 2;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    // Right-aligns the button; the max keeps it from sliding left over the tabs when the window is
    // narrow.
    ImGui::SetCursorScreenPos({std::max(ImGui::GetCursorScreenPos().x, right - width), ImGui::GetCursorScreenPos().y});
    center_in_row(row_top, row_height, button_height(f));
    ImGui::PushFont(f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 7.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(ui::kRaised));
    if (ImGui::Button(kLabel)) platform::hide_main_window();
    ui::outline_last_item();
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopFont();
    // The tooltip is requested after the font and style pops, so it does not take the button's
    // small font or rounding.
    if (hovered) ImGui::SetTooltip("Свернуть в системный трей (клик по иконке или хоткеи вернут окно)");
}

}  // namespace

void draw_header(AppState& state, double time_s) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // Tab buttons use the 13 px font, so their height is measured with it here.
    const float row_height = std::max(ui::kHeaderLogoSize, button_height(ui::font(13.0f)));

    const bool active = state.recording || state.transcription;
    // Offsets the logo by half the spare height; when the logo is the tallest item the offset is
    // 0.
    ImGui::SetCursorScreenPos({row.x, row.y + (row_height - ui::kHeaderLogoSize) * 0.5f});
    ui::paint_header_logo(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), active, time_s);
    // The logo is painted straight onto the draw list, so a Dummy of the same size reserves its
    // space in the layout.
    ImGui::Dummy({ui::kHeaderLogoSize, ui::kHeaderLogoSize});

    ImGui::SameLine(0, 4);
    brand_word("Zorvik", ui::kAccentCyan, row.y, row_height);
    // The gap equals one space's width in the brand font, so the two words read as one name.
    ImGui::SameLine(0, ui::font(16.5f)->CalcTextSizeA(ui::font(16.5f)->FontSize, FLT_MAX, 0, " ").x);
    brand_word("Tavolin", ui::kAccentGreen, row.y, row_height);

    ImGui::SameLine(0, 14);
    for (std::size_t i = 0; i < kTabLabels.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const Page page = static_cast<Page>(i);
        if (tab_button(kTabLabels[i], state.page == page, row.y, row_height)) state.page = page;
    }

    // Placed after the tabs on the same line and right-aligned within the window's content region.
    tray_button(row.y, row_height);
    // Leave the cursor below the whole row, whatever the items' own heights.
    ImGui::SetCursorScreenPos({row.x, row.y + row_height});
}

}  // namespace zt
