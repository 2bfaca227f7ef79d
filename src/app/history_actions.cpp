// The history page from the application's side.
#include <filesystem>

#include <fmt/format.h>

#include "app/page_actions.h"
#include "common/logging.h"
#include "platform/api/clipboard.h"
#include "platform/api/shell.h"
#include "ui/history_page.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::app";

// Only ASCII A to Z in s are lowered; the prefix is compared as given, so it must already be
// lowercase.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

void open_quietly(const std::string& what) {
    if (auto r = platform::open_with_default_program(what); !r) {
        log::warn(kTarget, "Cannot open", {{"what", what}, {"error", r.error().chain()}});
    }
}

// Rebuilt from the config history on every draw.
std::vector<ui::HistoryRow> rows_of(const std::vector<HistoryEntry>& history) {
    std::vector<ui::HistoryRow> rows;
    rows.reserve(history.size());
    for (const HistoryEntry& e : history) {
        ui::HistoryRow row;
        row.kind = e.kind == MediaKind::Video ? ui::HistoryKind::Video : ui::HistoryKind::Screenshot;
        row.created = ui::history_created_text(e.created_at);
        if (e.expires_at) row.expires = ui::history_expiry_text(*e.expires_at);
        row.url = e.url;
        if (e.local_path) row.local_path = e.local_path->string();
        std::error_code ec;
        // A transcript link appears only while its file exists; the error_code form reports a
        // failure as false instead of throwing.
        if (e.transcript_path && std::filesystem::is_regular_file(*e.transcript_path, ec)) {
            row.transcript_path = e.transcript_path->string();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

bool is_web_link(std::string_view link) {
    const bool scheme = starts_with_nocase(link, "http://") || starts_with_nocase(link, "https://");
    // Blanks or control characters would reach the opener's own argument parsing.
    for (unsigned char c : link) {
        // Any byte up to and including space, or DEL, rejects the whole link; bytes above 0x7f
        // pass.
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return scheme && link.size() > link.find("//") + 2;
}

void draw_history_page(AppState& state) {
    const std::vector<ui::HistoryRow> rows = rows_of(state.config.history);
    const ui::HistoryResult r = ui::show_history_page(rows);
    if (r.copy_link) {
        // A failed copy is logged with its chain and shown to the user with its outer message.
        if (auto c = platform::set_clipboard_text(*r.copy_link); !c) {
            log::warn(kTarget, "Link copy failed", {{"error", c.error().chain()}});
            set_status(state, StatusKind::Error, fmt::format("Ошибка буфера: {}", c.error().message()));
        } else {
            set_status(state, StatusKind::Success, fmt::format("Скопировано: {}", *r.copy_link));
        }
    }
    if (r.open_link) {
        // Only http and https links go to the default program; anything else is logged and refused
        // with an error status.
        if (is_web_link(*r.open_link)) {
            open_quietly(*r.open_link);
        } else {
            log::warn(kTarget, "Refused to open a history link", {{"link", *r.open_link}});
            set_status(state, StatusKind::Error, "Ссылка не открыта: открываются только адреса http:// и https://");
        }
    }
    // Local files and transcripts are opened without the link check, and their failures reach only
    // the log.
    if (r.open_file) open_quietly(*r.open_file);
    if (r.open_transcript) open_quietly(*r.open_transcript);
}

}  // namespace zt
