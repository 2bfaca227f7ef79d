#pragma once
// The pages from the application's side: each frame builds the plain view a
// page draws from, calls it, and turns what the user asked for into work.
// Frame-loop thread only.
#include <span>
#include <string_view>
#include <vector>

#include "app/app_state.h"

namespace zt {

void draw_home_page(AppState& state, double time_s);
void draw_settings_page(AppState& state);
void draw_history_page(AppState& state);
// The floating window over the current page while a finished run has one.
void draw_finished_dialog(AppState& state);

// Follows the pages' open file dialogs (transcript save, videos folder).
void poll_page_dialogs(AppState& state);

// What the transcript panel shows of the latest run, copied out under the locks.
struct LiveSnapshot {
    const void* source = nullptr;  // identity of the run's entry list
    std::vector<TranscriptEntry> entries;
    std::string stream_info, activity, partial;
};
LiveSnapshot snapshot_live(const AppState& state);
// The entries after the last "🗑 Очистить" of the same run.
std::span<const TranscriptEntry> visible_entries(const PageMemory& pages, const LiveSnapshot& live);
// Hides what the panel shows now; the run's list stays as it is.
void clear_transcript_panel(PageMemory& pages, const LiveSnapshot& live);

// A history link may be opened only when it is a web address: a link is data
// from the network, and another scheme could start any local handler.
bool is_web_link(std::string_view link);

inline constexpr std::string_view kTranscriptSaveTitle = "Сохранить транскрипт";
inline constexpr std::string_view kVideosFolderTitle = "Папка локальных видео";

}  // namespace zt
