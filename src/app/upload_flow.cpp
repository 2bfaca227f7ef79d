/*
 * Starts uploads away from the frame-loop thread and turns the worker's single reply into results
 * the user sees. The starters copy the server address, key and payload into a closure run by
 * program_workers(). That closure builds its own client, makes one request and sends a
 * ScreenshotUploaded or VideoUploaded through worker_sender. When no thread can be started, the
 * same message carries the error instead. The handlers log a failure, or copy the link, add a
 * history entry and set the status line.
 */
#include "app/upload_flow.h"

#include <fmt/format.h>

#include "app/config_store.h"
#include "app/worker_threads.h"
#include "common/logging.h"
#include "platform/api/clipboard.h"
#include "storage/server_client.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::storage";

// Runs on the worker thread: its own client, one request, no retry.
Result<UploadResponse> upload_screenshot_with(const std::string& server_url, const std::string& api_key,
                                              const std::vector<std::uint8_t>& png) {
    // The client is built only from copied strings, so nothing in AppState is touched off the
    // frame-loop thread; if the client cannot be built, its error becomes the result and no
    // request is made.
    auto client = build_client(server_url, api_key);
    if (!client) return std::unexpected(std::move(client.error()));
    return upload_screenshot(*client, png);
}

// Same shape as the screenshot case, with a file path passed to upload_video instead of bytes in
// memory.
Result<UploadResponse> upload_video_with(const std::string& server_url, const std::string& api_key,
                                         const std::filesystem::path& webm) {
    auto client = build_client(server_url, api_key);
    if (!client) return std::unexpected(std::move(client.error()));
    return upload_video(*client, webm);
}

// When the system refuses a thread, the failure travels the same way as any
// other, so the user sees it on the status line instead of the program ending.
std::unexpected<Error> no_thread(Error error) {
    // The log gets the chain before the context is added; the returned error then carries "start
    // upload thread" as context for the handler.
    log::error(kTarget, "Cannot start an upload thread", {{"error", error.chain()}});
    return std::unexpected(std::move(error).context("start upload thread"));
}

// True when the link is now on the clipboard. A failed copy is not an error of
// the upload: the link still reaches the status line and the history.
bool copy_link(const AppState& state, const std::string& url) {
    // With auto-copy off, the clipboard is not touched and the status text says only "link".
    if (!state.config.auto_copy_link) return false;
    if (auto r = platform::set_clipboard_text(url); !r) {
        log::warn(kTarget, "Link not copied", {{"error", r.error().chain()}});
        return false;
    }
    return true;
}

// Only the server's fields are filled; the local and transcript paths stay empty unless the video
// handler sets them.
HistoryEntry entry_from(const UploadResponse& r, MediaKind kind) {
    HistoryEntry e;
    e.id = r.id;
    e.kind = kind;
    e.url = r.url;
    e.created_at = r.created_at;
    e.expires_at = r.expires_at;
    return e;
}

}  // namespace

// One of two fixed wordings is chosen by link_copied, and the url is inserted as given.
std::string screenshot_uploaded_text(std::string_view url, bool link_copied) {
    return link_copied ? fmt::format("Скриншот загружен (30 дн.) — ссылка скопирована: {}", url)
                       : fmt::format("Скриншот загружен (30 дн.) — ссылка: {}", url);
}

std::string video_uploaded_text(std::string_view url, bool link_copied) {
    return link_copied ? fmt::format("Видео загружено (3 дн.) — ссылка скопирована: {}", url)
                       : fmt::format("Видео загружено (3 дн.) — ссылка: {}", url);
}

void start_screenshot_upload(AppState& state, std::vector<std::uint8_t> png) {
    // The config values are copied into the closure, so a settings change made during the upload
    // does not reach it; the bytes are moved in rather than copied.
    auto spawned = program_workers().spawn([server_url = state.config.server_url, api_key = state.config.api_key,
                                            png = std::move(png), sender = state.worker_sender] {
        sender.send(ScreenshotUploaded{upload_screenshot_with(server_url, api_key, png)});
    });
    // A failed spawn means the closure never ran, so this send takes the place of its send; the
    // handler gets one message per start either way.
    if (!spawned) state.worker_sender.send(ScreenshotUploaded{no_thread(std::move(spawned.error()))});
}

void start_video_upload(AppState& state, std::filesystem::path webm) {
    // transcript_path is read here on the frame-loop thread, so the message names the run this
    // video came from even if a new run replaces it meanwhile.
    auto spawned = program_workers().spawn([server_url = state.config.server_url, api_key = state.config.api_key, webm,
                                            transcript = state.transcript_path, sender = state.worker_sender] {
        auto result = upload_video_with(server_url, api_key, webm);
        sender.send(VideoUploaded{webm, transcript, std::move(result)});
    });
    // webm was captured by copy, so it is still intact here and can be moved into the error
    // message.
    if (!spawned) {
        state.worker_sender.send(
            VideoUploaded{std::move(webm), state.transcript_path, no_thread(std::move(spawned.error()))});
    }
}

void handle_screenshot_uploaded(AppState& state, ScreenshotUploaded msg) {
    // On failure nothing is copied and no history entry is added; the status line shows the short
    // message and the log shows the full chain.
    if (!msg.result) {
        log::warn(kTarget, "Screenshot upload failed", {{"error", msg.result.error().chain()}});
        set_status(state, StatusKind::Error,
                   fmt::format("Ошибка загрузки скриншота: {}", msg.result.error().message()));
        return;
    }
    const UploadResponse& r = *msg.result;
    // The copy happens first so that the status text can say whether it really worked.
    const bool copied = copy_link(state, r.url);
    add_history_entry(state.config, entry_from(r, MediaKind::Screenshot));
    set_status(state, StatusKind::Success, screenshot_uploaded_text(r.url, copied));
}

void handle_video_uploaded(AppState& state, VideoUploaded msg) {
    if (!msg.result) {
        log::warn(kTarget, "Video upload failed", {{"error", msg.result.error().chain()}});
        set_status(state, StatusKind::Error, fmt::format("Ошибка загрузки видео: {}", msg.result.error().message()));
        return;
    }
    const UploadResponse& r = *msg.result;
    const bool copied = copy_link(state, r.url);
    // A second entry for the uploaded copy; the recording's own entry stays as it is.
    HistoryEntry e = entry_from(r, MediaKind::Video);
    // The local file and transcript travel in the message, so the entry points to the files of the
    // run that started this upload.
    e.local_path = std::move(msg.path);
    e.transcript_path = std::move(msg.transcript_path);
    add_history_entry(state.config, std::move(e));
    set_status(state, StatusKind::Success, video_uploaded_text(r.url, copied));
}

}  // namespace zt
