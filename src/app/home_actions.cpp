// The home page and the finished-recording dialog from the application's side.
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "app/page_actions.h"
#include "app/screenshot_actions.h"
#include "app/upload_flow.h"
#include "common/path_text.h"
#include "common/logging.h"
#include "platform/api/clipboard.h"
#include "platform/api/shell.h"
#include "ui/home_page.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::app";

template <class Session>
std::uint64_t seconds_since_start(const Session& s) {
    // Sessions with a started_at member report elapsed seconds; any other session type compiles to
    // a plain 0.
    if constexpr (requires { s.started_at; }) {
        const auto d = std::chrono::steady_clock::now() - s.started_at;
        return static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    } else {
        return 0;
    }
}

void open_quietly(const std::string& what) {
    // The opener's failures are not the user's business; the log keeps them.
    if (auto r = platform::open_with_default_program(what); !r) {
        log::warn(kTarget, "Cannot open", {{"what", what}, {"error", r.error().chain()}});
    }
}

void copy_transcript(AppState& state, std::span<const TranscriptEntry> entries) {
    // Formats the shown entries as clipboard text; a failure is logged with its chain and shown
    // with its outer message.
    if (auto r = platform::set_clipboard_text(ui::transcript_clipboard_text(entries)); !r) {
        log::warn(kTarget, "Transcript copy failed", {{"error", r.error().chain()}});
        set_status(state, StatusKind::Error, fmt::format("Ошибка буфера: {}", r.error().message()));
        return;
    }
    set_status(state, StatusKind::Success, "Транскрипт скопирован в буфер обмена.");
}

void save_transcript(AppState& state, std::span<const TranscriptEntry> entries) {
    if (state.pages.transcript_save) return;  // one dialog at a time
    platform::SaveDialogOptions options;
    options.title = std::string(kTranscriptSaveTitle);
    options.filters = {{"Text", {"txt"}}};
    options.proposed_name = "transcript.txt";
    // The entries are copied now because the chosen path arrives frames later in
    // poll_page_dialogs, and the live list may have changed by then.
    state.pages.transcript_to_save.assign(entries.begin(), entries.end());
    state.pages.transcript_save = platform::open_save_dialog(std::move(options));
}

void on_card(AppState& state, ui::HomeCard card) {
    const FrameEvents& events = state.frame_events;
    switch (card) {
        case ui::HomeCard::Area: start_page_area_selection(state); return;
        case ui::HomeCard::Full: start_page_screenshot(state); return;
        case ui::HomeCard::VideoArea:
            // The video-area card stops a running recording; otherwise it starts an area selection
            // marked for video use.
            if (state.recording) {
                events->push(StopRecording{});
            } else {
                start_page_area_selection(state, SelectionUse::Video);
            }
            return;
        // The frame loop's own handling decides start or stop, as for the hotkeys.
        case ui::HomeCard::Video: events->push(VideoFullToggle{}); return;
        case ui::HomeCard::Stt: events->push(TranscribeToggle{}); return;
    }
}

}  // namespace

LiveSnapshot snapshot_live(const AppState& state) {
    // Each cell is copied under its own lock; none is held while the page draws.
    const LiveCells& cells = state.live;
    LiveSnapshot s;
    // The source pointer identifies which entry list this snapshot came from, so a cleared mark
    // can be tied to that list.
    s.source = cells.entries.get();
    s.entries = cells.entries->snapshot();
    s.stream_info = cells.stream_info ? cells.stream_info->get() : std::string();
    s.activity = cells.activity ? cells.activity->get() : std::string();
    s.partial = cells.partial ? cells.partial->get() : std::string();
    return s;
}

std::span<const TranscriptEntry> visible_entries(const PageMemory& pages, const LiveSnapshot& live) {
    std::span<const TranscriptEntry> all = live.entries;
    // The cleared mark applies only to the list it was taken from; a new session's list is shown
    // in full.
    if (pages.cleared_entries_of != live.source) return all;
    // Hides the first cleared_entries entries: with 5 cleared and 8 present the panel shows 3. The
    // min keeps subspan in range if the list is shorter than the mark.
    return all.subspan(std::min(pages.cleared_entries, all.size()));
}

void clear_transcript_panel(PageMemory& pages, const LiveSnapshot& live) {
    // Clearing hides the entries present now without changing the list itself; entries added later
    // still show.
    pages.cleared_entries_of = live.source;
    pages.cleared_entries = live.entries.size();
}

void draw_home_page(AppState& state, double time_s) {
    // One snapshot per frame, so the page and the copy, save and clear actions all work on the
    // same entries.
    const LiveSnapshot live = snapshot_live(state);
    const std::span<const TranscriptEntry> shown = visible_entries(state.pages, live);
    const HotkeysConfig& keys = state.config.hotkeys;
    ui::HomeView view;
    view.hotkeys = {keys.screenshot_area, keys.screenshot_full, keys.video_area, keys.video_full, keys.transcribe};
    view.mode = state.recording       ? ui::LiveMode::Recording
                : state.transcription ? ui::LiveMode::Transcribing
                                      : ui::LiveMode::Idle;
    view.elapsed_s = state.recording       ? seconds_since_start(*state.recording)
                     : state.transcription ? seconds_since_start(*state.transcription)
                                           : 0;
    view.mic_level = state.mic_level;
    view.sys_level = state.sys_level;
    view.entries = shown;
    view.stream_info = live.stream_info;
    view.activity = live.activity;
    view.partial = live.partial;
    view.time_s = time_s;

    // The page only reports clicks; each action runs after drawing, in the order below.
    const ui::HomeResult r = ui::show_home_page(view);
    if (r.copy_transcript) copy_transcript(state, shown);
    if (r.save_transcript) save_transcript(state, shown);
    if (r.clear_transcript) clear_transcript_panel(state.pages, live);
    if (r.card) on_card(state, *r.card);
}

void draw_finished_dialog(AppState& state) {
    if (!state.finished_dialog) return;
    const FinishedRecordingDialog& d = *state.finished_dialog;
    // The paths are converted once and kept in locals because both the view and the open actions
    // below use them.
    const std::string video_path = d.video ? utf8_from_path(d.video->path) : std::string();
    const std::string transcript_path = d.transcript ? utf8_from_path(d.transcript->path) : std::string();
    ui::FinishedDialogView view;
    view.title = d.title;
    if (d.video) view.video = ui::FinishedVideo{video_path, d.video->size_bytes, d.video->duration_s};
    if (d.transcript) {
        std::error_code ec;
        // The transcript is marked present only while its path is a regular file.
        view.transcript = ui::FinishedTranscript{transcript_path, d.phrases,
                                                 std::filesystem::is_regular_file(d.transcript->path, ec)};
    }
    const ui::FinishedDialogResult r = ui::show_finished_dialog(view);
    if (r.open_video) open_quietly(video_path);
    // Opens the folder that holds the video.
    if (r.open_folder && d.video) open_quietly(utf8_from_path(d.video->path.parent_path()));
    if (r.open_transcript) open_quietly(transcript_path);
    if (r.upload && d.video) {
        set_status(state, StatusKind::Info, "Загрузка WebM на сервер (хранение 3 дня)...");
        start_video_upload(state, d.video->path);
    }
    // Opening the video, folder or transcript leaves the dialog on screen; only upload or close
    // dismiss it.
    if (r.upload || r.close) state.finished_dialog.reset();
}

void poll_page_dialogs(AppState& state) {
    PageMemory& pages = state.pages;
    if (pages.transcript_save) {
        // poll yields nothing while the dialog is still open; once it returns, the handle is
        // dropped so a new save can start.
        if (auto outcome = pages.transcript_save->poll()) {
            pages.transcript_save.reset();
            // Moved out and then cleared, so the stored list is left in a known empty state for
            // the next save.
            std::vector<TranscriptEntry> entries = std::move(pages.transcript_to_save);
            pages.transcript_to_save.clear();
            if (!*outcome) {
                set_status(state, StatusKind::Error, fmt::format("Ошибка сохранения: {}", outcome->error().message()));
            } else if (const auto& path = **outcome) {
                if (auto w = write_transcript(*path, entries); !w) {
                    log::warn(kTarget, "Saving the transcript failed", {{"error", w.error().chain()}});
                    set_status(state, StatusKind::Error, fmt::format("Ошибка сохранения: {}", w.error().message()));
                } else {
                    set_status(state, StatusKind::Success, fmt::format("Сохранено: {}", path->string()));
                }
            }
        }
    }
    if (pages.videos_folder) {
        // The folder picker follows the same pattern: a failure sets an error status, a cancel
        // changes nothing, and a chosen path replaces the save_videos_dir setting.
        if (auto outcome = pages.videos_folder->poll()) {
            pages.videos_folder.reset();
            if (!*outcome) {
                set_status(state, StatusKind::Error,
                           fmt::format("Ошибка выбора папки: {}", outcome->error().message()));
            } else if (const auto& path = **outcome) {
                state.config.save_videos_dir = *path;
            }
        }
    }
}

}  // namespace zt
