#pragma once
// Everything the frame loop owns. Only the GUI thread touches AppState; other
// threads reach it through the frame-event queue, the worker channel and the
// shared slots held here by reference.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/image.h"
#include "app/config_types.h"
#include "common/error.h"
#include "common/shared_queue.h"
#include "common/work_threads.h"
#include "editor/editor_state.h"
#include "platform/api/corner_overlay.h"
#include "platform/api/dialogs.h"
#include "stt/benchmark.h"
#include "stt/hardware.h"
#include "stt/live_transcription.h"
#include "stt/model_download.h"
#include "ui/canvas_texture.h"
#include "app/dispatcher.h"
#include "app/frame_event.h"
#include "app/session_handles.h"
#include "app/worker_message.h"

namespace zt {

enum class Page : std::uint8_t { Home = 0, Editor = 1, History = 2, Settings = 3 };
enum class StatusKind : std::uint8_t { Info, Success, Error };

struct StatusLine {
    StatusKind kind = StatusKind::Info;
    std::string text;
};

struct ServerNotChecked {};
struct ServerChecking {};
struct ServerConnected {
    std::string text;
};
struct ServerFailed {
    std::string text;
};
using ServerState = std::variant<ServerNotChecked, ServerChecking, ServerConnected, ServerFailed>;

struct RecordedVideo {
    std::filesystem::path path;
    std::uint64_t size_bytes = 0;
    double duration_s = 0;
    std::uint64_t frames = 0;  // video frames the recorder wrote to the file
};
struct RecordedTranscript {
    std::filesystem::path path;
    std::size_t phrases = 0;
};
// Filled when a recording or transcription-only run stops; the home page draws it.
struct FinishedRecordingDialog {
    std::string title;  // "Запись WebM завершена" or "Транскрибация завершена"
    std::optional<RecordedVideo> video;  // absent for a transcription-only run
    // Present only when the file was written; `phrases` is the entry count.
    std::optional<RecordedTranscript> transcript;
    std::size_t phrases = 0;  // entries the worker finished (0 without a worker)
};

// The pages' own state between frames.
struct PageMemory {
    // "🗑 Очистить" hides the entries shown so far instead of emptying the run's
    // list, which the transcript file and the dialog's count are made from.
    const void* cleared_entries_of = nullptr;  // the list the count belongs to
    std::size_t cleared_entries = 0;
    std::optional<platform::PendingDialog> transcript_save;  // with the entries it will write
    std::vector<TranscriptEntry> transcript_to_save;
    std::optional<platform::PendingDialog> videos_folder;
    std::uint8_t guide_variant = 0;  // not saved
    bool guide_open = false;
};

// A save dialog opened by the editor, with the picture it will write. The editor
// stays usable meanwhile, so the picture is brought up to date when the user confirms
// or when the editor goes away, whichever comes first.
struct PendingSave {
    platform::PendingDialog dialog;
    std::vector<std::uint8_t> png;
    std::uint64_t editor_serial = 0;  // the editor it belongs to
    // What `png` shows of that editor, to tell whether anything was drawn since.
    std::uint64_t image_revision = 0;
    std::vector<Annotation> annotations{};
    // Set when the picture could not be brought up to date: nothing is written then.
    std::optional<Error> outdated{};
};

struct AppState {
    AppState(AppConfig config, Channel<WorkerMessage> worker_channel, FrameEvents frame_events);

    AppConfig config;
    Page page = Page::Home;
    StatusLine status;

    WorkerReceiver worker_receiver;
    WorkerSender worker_sender;  // cloned into each worker thread
    FrameEvents frame_events;

    HotkeyRegistration hotkeys;
    std::unique_ptr<platform::TrayIcon> tray;  // none: the program runs without one
    DispatcherThread dispatcher;               // declared after what it reads, so it stops first
    ServerState server = ServerNotChecked{};

    std::optional<RecordingSession> recording;
    std::optional<TranscriptionSession> transcription;
    // The cells of the latest live run (entries, stream_info, activity, partial,
    // ready); each run replaces them with its own, the pages and the overlay read them.
    LiveCells live = LiveCells::idle();
    std::optional<LiveTranscription> live_worker;
    std::optional<std::filesystem::path> transcript_path;
    std::unique_ptr<platform::CornerOverlay> corner_overlay;  // open while a session runs
    std::optional<FinishedRecordingDialog> finished_dialog;
    std::optional<RecordedVideo> last_recording;

    std::optional<EditorState> editor;
    // Counts opened screenshots, so that a late dialog answer does not close a newer one.
    std::uint64_t editor_serial = 0;
    ui::CanvasTexture editor_texture;
    // A texture the current frame may still draw; released at the next frame's start.
    ui::CanvasTexture retired_texture;
    std::optional<PendingSave> save_dialog;
    // Outcomes of the home page's full-screen grab, from its own thread.
    SharedQueuePtr<Result<CapturedImage>> page_screenshots = std::make_shared<SharedQueue<Result<CapturedImage>>>();
    // The pages' grabs and area selections (app/screenshot_actions).
    WorkThreads page_work;
    std::shared_ptr<DownloadProgress> models = std::make_shared<DownloadProgress>();
    // A model download; the program's end cancels it (the .part file stays).
    std::jthread model_download;
    HardwareInfo hardware;
    std::optional<BenchmarkResult> benchmark;
    bool busy = false;  // a speed test runs

    // Smoothed levels 0..1 for the meters.
    float mic_level = 0;
    float sys_level = 0;

    bool quitting = false;

    // What the pages keep between frames (app/page_actions).
    PageMemory pages;
    // Declared last so it is joined first: the speed test posts into the channel above.
    std::jthread benchmark_thread;
};

// Replaces the status line; earlier text is dropped, never queued.
void set_status(AppState& state, StatusKind kind, std::string text);

inline constexpr std::string_view kInitialStatus =
    "Сворачивается в трей по [X]. Хоткеи работают глобально из любого окна.";

}  // namespace zt
