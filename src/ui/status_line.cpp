/*
 * Picks the tone's icon and accent colour, then draws both on one line at 12.5 points, 6 points
 * apart, and reports the text to the widget probe.
 */
#include "ui/status_line.h"

#include <imgui.h>

#include "ui/fonts.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace zt::ui {
namespace {

struct ToneLook {
    const char* icon;
    Rgba colour;
};

ToneLook look(StatusTone tone) {
    switch (tone) {
        case StatusTone::Info: return {"ℹ", kAccentCyan};
        case StatusTone::Success: return {"✔", kAccentGreen};
        case StatusTone::Error: return {"✖", kErrorRed};
    }
    // Reached only when tone holds a value outside the three enumerators; it then gets the Info
    // look.
    return {"ℹ", kAccentCyan};
}

}  // namespace

void show_status_line(const StatusLineView& view) {
    const ToneLook l = look(view.tone);
    ImGui::PushFont(font(12.5f));
    text(l.icon, l.colour);
    ImGui::SameLine(0, 6);
    text(view.text, kText);
    probe_item("status.text", view.text);
    ImGui::PopFont();
}

}  // namespace zt::ui
