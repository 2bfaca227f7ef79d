#pragma once
// The history page: remembered screenshots and recordings, newest first, with
// their links and files.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/time_format.h"

namespace zt::ui {

enum class HistoryKind : std::uint8_t { Screenshot, Video };

struct HistoryRow {
    HistoryKind kind = HistoryKind::Screenshot;
    std::string created;                 // local "%Y-%m-%d %H:%M"
    std::optional<std::string> expires;  // local "%Y-%m-%d"
    std::optional<std::string> url;
    std::optional<std::string> local_path;
    std::optional<std::string> transcript_path;  // only when a file is there
};

struct HistoryResult {
    std::optional<std::string> copy_link;
    std::optional<std::string> open_link;
    std::optional<std::string> open_file;
    std::optional<std::string> open_transcript;
};

HistoryResult show_history_page(std::span<const HistoryRow> rows);

// Local-time texts of an entry's dates.
std::string history_created_text(UtcTime created_at);
std::string history_expiry_text(UtcTime expires_at);

}  // namespace zt::ui
