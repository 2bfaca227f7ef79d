/*
 * Draws the main window each frame as three fixed ImGui windows stacked over the whole display.
 * The header sits in the top band, the status line in the bottom band and the current page in
 * between, and the finished-recording dialog comes last. The band heights come from font sizes, so
 * the text fits. What the header and the page return is turned into state changes in the same
 * frame.
 */
#include "app/main_view.h"

#include <imgui.h>

#include "app/editor_actions.h"
#include "app/page_actions.h"
#include "app/screenshot_actions.h"
#include "platform/api/main_window.h"
#include "ui/background.h"
#include "ui/editor_page.h"
#include "ui/fonts.h"
#include "ui/header.h"
#include "ui/status_line.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"

namespace zt {
namespace {

// The panels stay pinned, keep no ini state, and are never raised over each other or over the
// dialog drawn after them.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

// A fixed, undecorated window covering one band of the main window.
template <class Draw>
void panel(const char* id, ImVec2 pos, ImVec2 size, ui::Rgba fill, bool border, ImVec2 margin, Draw&& draw) {
    // Pushes two colors and three style vars and pops the same counts. `End` is called even when
    // `Begin` returns false, as ImGui requires.
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_imvec4(fill));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::to_imvec4(ui::kOutline));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, border ? 1.0f : 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    if (ImGui::Begin(id, nullptr, kPanelFlags)) draw();
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

void draw_page(AppState& state, double time_s) {
    switch (state.page) {
        case Page::Editor: {
            // A null editor pointer is passed when no editor is open.
            ui::EditorPageResult r = ui::show_editor_page(
                {state.editor ? &*state.editor : nullptr, &state.editor_texture, state.config.server_url});
            if (r.select_area) start_page_area_selection(state);
            // Last in the page's frame, after the canvas.
            if (r.action) perform_action(state, std::move(*r.action));
            break;
        }
        case Page::Home: draw_home_page(state, time_s); break;
        case Page::History: draw_history_page(state); break;
        case Page::Settings: draw_settings_page(state); break;
    }
}

void draw_header(AppState& state, double time_s) {
    const ui::HeaderResult r = ui::show_header(
        {static_cast<ui::Tab>(state.page), state.recording.has_value() || state.transcription.has_value(), time_s});
    if (r.select) state.page = static_cast<Page>(*r.select);
    if (r.to_tray) platform::hide_main_window();
}

ui::StatusTone tone(StatusKind kind) {
    switch (kind) {
        case StatusKind::Info: return ui::StatusTone::Info;
        case StatusKind::Success: return ui::StatusTone::Success;
        case StatusKind::Error: return ui::StatusTone::Error;
    }
    return ui::StatusTone::Info;
}

}  // namespace

void draw_main_view(AppState& state, double time_s) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The header row is never lower than 30 px. For example, a 13 px font with 3 px vertical frame
    // padding gives 19, so 30 is used and the top band is 50.
    const float header_row = std::max(30.0f, ui::font(13.0f)->FontSize + ImGui::GetStyle().FramePadding.y * 2);
    const float top_height = 10 + header_row + 10;
    // Font height plus 7 px above and below, matching the bottom panel's vertical margin.
    const float bottom_height = 7 + ui::font(12.5f)->FontSize + 7;

    panel("##top", {0, 0}, {display.x, top_height}, ui::kPanel, true, {16, 10}, [&] { draw_header(state, time_s); });
    panel("##bottom", {0, display.y - bottom_height}, {display.x, bottom_height}, ui::kPanel, true, {14, 7}, [&] {
        ui::show_status_line({tone(state.status.kind), state.status.text});
    });
    const ImVec2 central_pos{0, top_height};
    // Clamped so that a window lower than both bands gives a zero height, not a negative one.
    const ImVec2 central_size{display.x, std::max(0.0f, display.y - top_height - bottom_height)};
    panel("##central", central_pos, central_size, ui::kPanelDark, false, {16, 16}, [&] {
        // The glows sit behind everything, clipped to the panel.
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Without this clip the background would paint over the top and bottom bands.
        dl->PushClipRect(central_pos, {central_pos.x + central_size.x, central_pos.y + central_size.y});
        ui::paint_background(dl, central_pos, {central_pos.x + central_size.x, central_pos.y + central_size.y}, time_s);
        dl->PopClipRect();
        draw_page(state, time_s);
    });
    // Drawn after the panels so it appears over them.
    draw_finished_dialog(state);
}

}  // namespace zt
