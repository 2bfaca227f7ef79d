/*
 * Draws the history page: a title, then a scrolling child holding one framed panel per HistoryRow,
 * or an empty notice. Each entry shows its kind and created time, an optional expiry, and only the
 * buttons its optional fields allow. Button clicks copy the row's strings into the shared
 * HistoryResult, which goes back to the caller to carry out.
 */
#include "ui/history_page.h"

#include <imgui.h>

#include <fmt/format.h>

#include "ui/fonts.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace zt::ui {
namespace {

// Gives a gap of exactly `points`. ImGui adds ItemSpacing.y after the dummy anyway, so it is
// subtracted here, with a floor of zero.
void gap(float points) { ImGui::Dummy({0, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y)}); }

void entry(std::size_t index, const HistoryRow& row, HistoryResult& r) {
    // The index in the panel id keeps widget IDs apart between entries whose labels are identical.
    PanelFrame frame(fmt::format("entry{}", index).c_str());
    if (row.kind == HistoryKind::Screenshot) {
        text("🖼 Скриншот", kAccentCyan);
    } else {
        text("🎬 Видео WebM", kErrorRed);
    }
    ImGui::SameLine();
    text(row.created, kMutedText);
    if (row.expires) {
        ImGui::SameLine();
        text(fmt::format("• на сервере до {}", *row.expires), kAccentCyan);
        probe_item(fmt::format("history.{}.expires", index), *row.expires);
    }
    // The first button of a row starts a new line below the header line; every later one joins it
    // with SameLine.
    bool first = true;
    auto same_line = [&] {
        if (!first) ImGui::SameLine();
        first = false;
    };
    if (row.url) {
        same_line();
        // A click overwrites any earlier value set in r during the same call.
        if (button("📋 Копировать ссылку")) r.copy_link = *row.url;
        probe_item(fmt::format("history.{}.copy_link", index));
        same_line();
        if (button("🌐 Открыть")) r.open_link = *row.url;
        probe_item(fmt::format("history.{}.open_link", index));
        same_line();
        // Lines up the plain URL text with the framed buttons beside it.
        ImGui::AlignTextToFramePadding();
        text(*row.url, kGlowPurple);
    }
    if (row.local_path) {
        same_line();
        if (button("▶ Открыть файл")) r.open_file = *row.local_path;
        probe_item(fmt::format("history.{}.open_file", index));
    }
    if (row.transcript_path) {
        same_line();
        if (button("📝 Транскрипт")) r.open_transcript = *row.transcript_path;
        probe_item(fmt::format("history.{}.transcript", index));
    }
}

}  // namespace

// These format strings produce the texts HistoryRow's fields expect.
std::string history_created_text(UtcTime created_at) { return format_local(created_at, "%Y-%m-%d %H:%M"); }
std::string history_expiry_text(UtcTime expires_at) { return format_local(expires_at, "%Y-%m-%d"); }

HistoryResult show_history_page(std::span<const HistoryRow> rows) {
    HistoryResult r;
    text("История скриншотов и записей", kText, 16.0f);
    gap(6);
    // Makes the child's background transparent; it is popped only after EndChild.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imvec4(with_alpha(kPanel, 0)));
    // A {0,0} size fills the rest of the window. EndChild is called whatever BeginChild returns,
    // as ImGui requires.
    if (ImGui::BeginChild("history_scroll", {0, 0}, false)) {
        if (rows.empty()) {
            text("История пока пуста.", kMutedText);
            probe_item("history.empty");
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            entry(i, rows[i], r);
            gap(6);
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    return r;
}

}  // namespace zt::ui
