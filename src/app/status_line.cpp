/*
 * Draws the status line: an icon coloured by the status kind, followed on the same line by the
 * status text in the normal text colour, both in the 12.5 font.
 */
#include <imgui.h>

#include "app/main_view.h"
#include "ui/fonts.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"

namespace zt {
namespace {

struct KindLook {
    const char* icon;
    ui::Rgba colour;
};

KindLook look(StatusKind kind) {
    switch (kind) {
        case StatusKind::Info: return {"ℹ", ui::kAccentCyan};
        case StatusKind::Success: return {"✔", ui::kAccentGreen};
        case StatusKind::Error: return {"✖", ui::kErrorRed};
    }
    // A value outside the three kinds falls back to the Info look.
    return {"ℹ", ui::kAccentCyan};
}

}  // namespace

void draw_status_line(const AppState& state) {
    const KindLook l = look(state.status.kind);
    ImGui::PushFont(ui::font(12.5f));
    ImGui::TextColored(ui::to_imvec4(l.colour), "%s", l.icon);
    ImGui::SameLine(0, 6);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::kText));
    ImGui::TextUnformatted(state.status.text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace zt
