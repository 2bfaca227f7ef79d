/*
 * Starts and stops the two kinds of session: a screen recording into a WebM file with optional
 * sound, and a sound-only live transcription. A start picks free file names and, when a model is
 * present, starts the live worker whose cells feed the corner overlay. A recording start also
 * builds the file, the muxer, the audio capture and the encoder threads. A stop sets the stop flag
 * first, closes the overlay, joins the threads and closes the file. It then stops the worker,
 * writes the transcript, adds a history entry, shows the dialog and returns to the home page. Each
 * start returns early while another session runs, so at most one runs at a time.
 */
#include "app/recording_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "app/config_store.h"
#include "app/tray_icon.h"
#include "common/logging.h"
#include "common/path_text.h"
#include "common/time_format.h"
#include "platform/api/audio_capture.h"
#include "platform/api/main_window.h"
#include "platform/api/screen.h"
#include "recording/audio_thread.h"
#include "recording/buffered_writer.h"
#include "recording/video_thread.h"
#include "recording/webm_muxer.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "Zorvik_Tavolin::app";
constexpr std::string_view kWebmTarget = "Zorvik_Tavolin::webm";

constexpr std::string_view kNoModelRecordingCells =
    "⚠ Профиль распознавания не скачан — запись идёт без транскрибации (скачайте в Настройках)";
constexpr std::string_view kNoModelTranscriptionCells =
    "⚠ Профиль распознавания не скачан — откройте «Настройки» и скачайте нужный уровень качества";

// The stamp has one-second resolution, so two starts in the same second rely on the numbered names
// from `recording_files`.
std::string local_timestamp() { return format_local(utc_now(), "%Y-%m-%d_%H-%M-%S"); }

// `symlink_status` makes a dangling symlink count as taken. On error the status is "not found", so
// the name counts as free.
bool taken(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Creates the file only if nothing is there (O_EXCL): a name picked a moment ago
// may have been taken since.
Result<> create_new_file(const fs::path& path) {
    // The descriptor is closed at once; only the exclusive creation matters, and the writer opens
    // the path afterwards.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_error(errno).context(fmt::format("create {}", utf8_from_path(path))));
    ::close(fd);
    return {};
}

LiveTranscriptionParams live_params(const AppState& state) {
    LiveTranscriptionParams p;
    p.model_path = state.config.models_dir / path_from_utf8(state.config.selected_model);
    p.models_dir = state.config.models_dir;
    p.language = state.config.whisper_language;
    p.compute = state.config.compute_preference;
    // The GPU index is passed only when the config has one.
    if (state.config.selected_gpu_index)
        p.selected_gpu_index = static_cast<std::int32_t>(*state.config.selected_gpu_index);
    p.hardware = state.hardware;
    p.multi_speaker_diarization = state.config.multi_speaker_diarization;
    return p;
}

// Starts the worker and makes its cells the ones everybody reads.
void start_live_worker(AppState& state) {
    // `emplace` replaces any earlier worker. From here on, the overlay and the pages read this
    // worker's cells.
    state.live_worker.emplace(live_params(state));
    state.live = state.live_worker->cells();
}

// Cells of a run without a worker, holding the warning.
void show_missing_model(AppState& state, std::string_view text) { state.live = LiveCells::with_texts(text, text); }

struct FinishedTranscript {
    std::size_t phrases = 0;
    std::optional<fs::path> path{};  // only when the file was written
    bool write_failed = false;       // then the status line already says so
};

// Stops the worker (after its last chunks) and writes the transcript.
FinishedTranscript finish_live_worker(AppState& state) {
    // The path is cleared even when no worker runs, so it never carries over to the next session.
    std::optional<fs::path> path = std::exchange(state.transcript_path, std::nullopt);
    if (!state.live_worker) return {};
    std::vector<TranscriptEntry> entries = state.live_worker->stop();
    state.live_worker.reset();
    // No target path: only the phrase count is reported.
    if (!path) return {entries.size()};
    if (auto written = write_transcript(*path, entries); !written) {
        log::warn(kTarget, "Transcript could not be written", {{"error", written.error().chain()}});
        set_status(state, StatusKind::Error,
                   fmt::format("Не удалось сохранить транскрипт {}: {}", path->string(), written.error().chain()));
        return {entries.size(), std::nullopt, true};
    }
    return {entries.size(), path};
}

// Opens a fresh overlay (its clock starts now) on the session's level cells and the
// live cells current at this moment.
void open_corner_overlay(AppState& state, std::shared_ptr<LevelMeters> levels, platform::CornerOverlayMode mode) {
    // The old overlay is closed before the new one opens.
    state.corner_overlay.reset();
    platform::CornerOverlayParams p;
    p.mode = mode;
    // The reader holds shared copies of the level and live cells, so it stays valid after the
    // session object moves. Relaxed loads are enough because the levels are only displayed.
    p.read_cells = [levels = std::move(levels), live = state.live] {
        platform::CornerOverlayCells c;
        c.mic_level = levels->mic.load(std::memory_order_relaxed);
        c.sys_level = levels->sys.load(std::memory_order_relaxed);
        c.stream_info = live.stream_info->get();
        c.activity = live.activity->get();
        c.partial = live.partial->get();
        if (auto last = live.entries->last())
            c.last_entry = platform::CornerOverlayCells::Entry{last->speaker, last->text};
        return c;
    };
    // The overlay's stop button only queues a StopRecording event, so the stop itself runs
    // wherever the frame events are handled.
    p.on_stop = [events = state.frame_events] { events->push(StopRecording{}); };
    state.corner_overlay = platform::CornerOverlay::open(std::move(p));
}

void close_corner_overlay(AppState& state) { state.corner_overlay.reset(); }

// A thread's failure that the user should see, in the session's encoder slot.
std::jthread spawn_encoder(std::string_view what, std::string_view log_message, std::shared_ptr<CaptureErrorSlot> slot,
                           std::function<Result<>()> body) {
    // The thread body's error is logged and stored in the shared slot. A successful body leaves
    // the slot untouched.
    return std::jthread([what = std::string(what), log_message = std::string(log_message), slot = std::move(slot),
                         body = std::move(body)] {
        if (auto r = body(); !r) {
            log::error(kWebmTarget, log_message, {{"error", r.error().chain()}});
            // The whole chain: "write video packet" alone would not say the disk is full.
            slot->set(fmt::format("{}: {}", what, r.error().chain()));
        }
    });
}

struct StartedRecording {
    RecordingSession session;
    std::optional<std::string> no_sound;  // why the file has no audio track though sound was wanted
};

Result<StartedRecording> start_pipeline(AppState& state, const CaptureRect& rect, const RecordingFiles& files) {
    const AppConfig& cfg = state.config;
    std::error_code ec;
    fs::create_directories(files.video.parent_path(), ec);
    if (ec) return fail("create video output dir");

    // Both sides are rounded down to even numbers. The capture reads and encodes this size, which
    // can be one pixel smaller than the rectangle.
    const std::uint32_t width = even_frame_side(rect.width);
    const std::uint32_t height = even_frame_side(rect.height);
    const std::uint32_t fps = clamp_record_fps(cfg.record_fps);

    StartedRecording started;
    bool want_sound = cfg.capture_microphone || cfg.capture_system_audio;
    // Without a sound server the file is video-only, rather than carrying an empty audio track.
    if (want_sound) {
        // A failed probe drops sound for this file and keeps the reason for the status line.
        if (auto probe = platform::probe_sound_server(); !probe) {
            started.no_sound = probe.error().message();
            want_sound = false;
        }
    }

    // The exclusive creation comes before the writer, so a file that appeared after the name was
    // picked is never overwritten.
    if (auto created = create_new_file(files.video); !created) return std::unexpected(created.error());
    auto writer = BufferedFileWriter::create(files.video);
    if (!writer)
        return std::unexpected(
            std::move(writer.error()).context(fmt::format("create {}", utf8_from_path(files.video))));
    // The audio track exists only when sound is still wanted after the probe.
    auto muxer = WebmMuxer::create(std::move(*writer), width, height, want_sound);
    if (!muxer) return std::unexpected(std::move(muxer.error()));

    RecordingSession& s = started.session;
    s.output_path = files.video;
    s.rect = rect;
    s.muxer.emplace(std::move(*muxer));
    s.started_at = SteadyClock::now();
    // Both channels are made even without sound. Only the enabled sources get a sender, and their
    // receivers go to the audio thread.
    auto mic = make_channel<SampleBlock>();
    auto sys = make_channel<SampleBlock>();

    if (want_sound) {
        AudioCaptureParams p;
        p.use_mic = cfg.capture_microphone;
        p.use_sys = cfg.capture_system_audio;
        p.denoise = cfg.ai_denoise_mic;
        p.strength = cfg.ai_denoise_strength;
        if (p.use_mic) p.mic_blocks = mic.sender;
        if (p.use_sys) p.sys_blocks = sys.sender;
        // The live worker also gets the captured speech.
        if (state.live_worker) p.speech = state.live_worker->sender();
        p.started_at = s.started_at;
        s.audio.emplace(AudioCapture::start(std::move(p)));
        s.levels = s.audio->levels();
        s.mic_error = s.audio->mic_error();
        s.sys_error = s.audio->sys_error();

        // The input is moved into a shared_ptr because std::function needs a copyable callable.
        AudioThreadInput a{s.stop_flag,
                           *s.muxer,
                           std::move(mic.receiver),
                           std::move(sys.receiver),
                           cfg.capture_microphone,
                           cfg.capture_system_audio};
        s.audio_thread = spawn_encoder("Звук", "Opus audio encoder thread error", s.encoder_error,
                                       [a = std::make_shared<AudioThreadInput>(std::move(a))]() -> Result<> {
                                           auto r = run_audio_thread(std::move(*a));
                                           if (!r) return std::unexpected(std::move(r.error()));
                                           return {};
                                       });
    }

    VideoThreadInput v{.stop_flag = s.stop_flag, .muxer = *s.muxer};
    v.read = screen_frame_reader(rect.x, rect.y, width, height);
    v.read_order = PixelOrder::Bgra;
    v.width = width;
    v.height = height;
    v.fps = fps;
    v.started_at = s.started_at;
    s.video_thread =
        spawn_encoder("Видео", "AV1 video encoder thread error", s.encoder_error,
                      [v = std::make_shared<VideoThreadInput>(std::move(v)), stats = s.video_stats]() -> Result<> {
                          auto r = run_video_thread(std::move(*v));
                          if (!r) return std::unexpected(std::move(r.error()));
                          *stats = *r;
                          return {};
                      });
    return started;
}

struct FinishedFile {
    fs::path path;
    std::uint64_t size = 0;
    float duration_s = 0;
    std::uint64_t frames = 0;
};

// Stop order: encoders' flag, capture (microphone, system), video join, audio join, file close.
// The recording's length ends at `stopped_at`, when its flag was first set: the file's
// last frame was taken before it, and the encoder's flush after it adds nothing.
Result<FinishedFile> finish_recording(RecordingSession session, SteadyClock::time_point stopped_at) {
    // Setting the flag first stops the encoders taking new input. The capture is stopped before
    // the joins so that the audio thread's input ends.
    session.stop_flag->store(true, std::memory_order_release);
    if (session.audio) session.audio->stop();
    if (session.video_thread.joinable()) session.video_thread.join();
    if (session.audio_thread.joinable()) session.audio_thread.join();

    FinishedFile out{session.output_path};
    std::optional<Error> close_error;
    if (session.muxer) {
        // `take` either fails, gives an empty value (nothing to finish), or gives the muxer to
        // close.
        auto taken = session.muxer->take();
        if (!taken)
            close_error = taken.error();
        else if (*taken) {
            if (auto r = WebmMuxer::finish(std::move(**taken)); !r) close_error = r.error();
        }
    }
    std::error_code ec;
    // The size is 0 when it cannot be read.
    const auto size = fs::file_size(out.path, ec);
    out.size = ec ? 0 : size;
    // For example, with started_at at 0 s and stopped_at at 12.5 s, the duration is 12.5 s,
    // however long the joins take.
    out.duration_s = std::chrono::duration<float>(stopped_at - session.started_at).count();
    out.frames = session.video_stats->packets_written;
    // The error is returned only after `out` is filled, and the caller drops `out` in that case.
    if (close_error) return std::unexpected(std::move(*close_error));
    return out;
}

void leave_to_home(AppState& state) {
    state.page = Page::Home;
    platform::show_main_window();
}

}  // namespace

std::uint32_t even_frame_side(std::uint32_t side) {
    // Clears the low bit: 1921 becomes 1920. Sides 0 through 3 give 0 or 2, both of which become
    // 2.
    const std::uint32_t even = side & ~1u;
    return even < 3 ? 2 : even;
}

// For example, 60 becomes 30 and 0 becomes 5.
std::uint32_t clamp_record_fps(std::uint32_t fps) { return std::clamp<std::uint32_t>(fps, 5, 30); }

// Looser than `check_model_file`: any entry whose extension is ".bin" counts, folders included. An
// empty name skips the exact check, and a folder that cannot be listed gives false.
bool model_available(const fs::path& models_dir, const std::string& selected_model) {
    std::error_code ec;
    if (!selected_model.empty() && fs::exists(models_dir / path_from_utf8(selected_model), ec)) return true;
    fs::directory_iterator it(models_dir, ec);
    if (ec) return false;
    for (const auto& entry : it)
        if (entry.path().extension() == ".bin") return true;
    return false;
}

RecordingFiles recording_files(const fs::path& dir, std::string_view ts) {
    // Round 0 has no suffix and round n adds "_n". Both names must be free, so the video and its
    // transcript always share a stem.
    for (unsigned n = 0;; ++n) {
        const std::string stem = n == 0 ? fmt::format("video_{}", ts) : fmt::format("video_{}_{}", ts, n);
        RecordingFiles f{dir / (stem + ".webm"), dir / (stem + "_transcript.txt")};
        if (!taken(f.video) && !taken(f.transcript)) return f;
    }
}

fs::path transcript_only_file(const fs::path& dir, std::string_view ts) {
    // Same numbering as `recording_files`, for a transcript without a video.
    for (unsigned n = 0;; ++n) {
        fs::path p = dir / (n == 0 ? fmt::format("transcript_{}.txt", ts) : fmt::format("transcript_{}_{}.txt", ts, n));
        if (!taken(p)) return p;
    }
}

CaptureRect full_screen_recording_rect() {
    auto size = platform::primary_screen_size();
    // Without a screen size the rectangle is 1×1, which `start_video_recording` then rejects as
    // smaller than kMinVideoSide.
    const std::uint32_t w = size ? std::max<std::uint32_t>(size->width, 1) : 1;
    const std::uint32_t h = size ? std::max<std::uint32_t>(size->height, 1) : 1;
    return CaptureRect{0, 0, w, h};
}

void start_video_recording(AppState& state, const CaptureRect& rect) {
    // Does nothing while a recording or a transcription runs.
    if (state.recording || state.transcription) return;
    // The check uses the even sides that will actually be encoded.
    if (even_frame_side(rect.width) < kMinVideoSide || even_frame_side(rect.height) < kMinVideoSide) {
        set_status(state, StatusKind::Error,
                   fmt::format("Ошибка запуска записи: область {}×{} меньше {}×{} пикселей", rect.width, rect.height,
                               kMinVideoSide, kMinVideoSide));
        return;
    }
    const RecordingFiles files = recording_files(state.config.save_videos_dir, local_timestamp());
    const bool has_model = model_available(state.config.models_dir, state.config.selected_model);
    const bool want_live = state.config.enable_live_transcription;
    // A live transcript is planned only when both wanted and a model is present. Without a model,
    // the warning takes the place of the worker's cells.
    if (want_live && has_model) {
        start_live_worker(state);
        state.transcript_path = files.transcript;
    } else {
        state.transcript_path.reset();
        if (want_live) show_missing_model(state, kNoModelRecordingCells);
    }

    auto started = start_pipeline(state, rect, files);
    // A failed start stops the worker and clears the path, so nothing runs and no transcript is
    // written.
    if (!started) {
        if (state.live_worker) {
            state.live_worker->stop();
            state.live_worker.reset();
        }
        state.transcript_path.reset();
        log::error(kTarget, "Recording could not start", {{"error", started.error().chain()}});
        set_status(state, StatusKind::Error, fmt::format("Ошибка запуска записи: {}", started.error().message()));
        return;
    }
    // The session must be in state before the overlay opens, because the overlay reads its levels.
    state.recording.emplace(std::move(started->session));
    state.finished_dialog.reset();
    state.last_recording.reset();
    open_corner_overlay(state, state.recording->levels, platform::CornerOverlayMode::Recording);
    set_tray_state(state, TrayState::Recording);
    // Our own window stays out of the picture.
    platform::hide_main_window();

    // The missing-model warning takes precedence over the no-sound warning.
    if (want_live && !has_model) {
        set_status(state, StatusKind::Error,
                   fmt::format("⚠ Профиль распознавания не скачан — запись WebM ({}×{}) идёт без транскрибации. "
                               "Скачайте профиль в «Настройках».",
                               rect.width, rect.height));
    } else if (started->no_sound) {
        set_status(state, StatusKind::Error,
                   fmt::format("Запись WebM ({}×{}) идёт без звука: звуковой сервер недоступен ({}) → {}", rect.width,
                               rect.height, *started->no_sound, utf8_from_path(files.video)));
    } else {
        set_status(
            state, StatusKind::Info,
            fmt::format("Запись WebM ({}×{}) запущена → {}", rect.width, rect.height, utf8_from_path(files.video)));
    }
    log::info(kTarget, "Recording started", {{"path", utf8_from_path(files.video)}});
}

void toggle_transcription(AppState& state) {
    if (state.transcription) {
        stop_session(state);
        return;
    }
    // A transcription cannot start during a recording. A running transcription is stopped by the
    // branch above instead.
    if (state.recording) return;

    const fs::path candidate = transcript_only_file(state.config.save_videos_dir, local_timestamp());
    const bool has_model = model_available(state.config.models_dir, state.config.selected_model);
    // Without a model the sound is still captured, but no text is recognized and no transcript
    // path is set.
    if (has_model) {
        start_live_worker(state);
        state.transcript_path = candidate;
    } else {
        show_missing_model(state, kNoModelTranscriptionCells);
        state.transcript_path.reset();
    }

    AudioCaptureParams p;
    p.use_mic = state.config.capture_microphone;
    p.use_sys = state.config.capture_system_audio;
    p.denoise = state.config.ai_denoise_mic;
    p.strength = state.config.ai_denoise_strength;
    if (state.live_worker) p.speech = state.live_worker->sender();
    p.started_at = SteadyClock::now();
    TranscriptionSession session{AudioCapture::start(std::move(p)), SteadyClock::now()};
    session.started_at = SteadyClock::now();
    // The overlay, the levels and the per-source error cells come from the capture, and they stay
    // valid after the session moves into state.
    session.levels = session.audio.levels();
    session.mic_error = session.audio.mic_error();
    session.sys_error = session.audio.sys_error();
    state.transcription.emplace(std::move(session));
    state.finished_dialog.reset();
    open_corner_overlay(state, state.transcription->levels, platform::CornerOverlayMode::Transcription);
    set_tray_state(state, TrayState::Transcribing);

    if (has_model)
        set_status(state, StatusKind::Info,
                   "Потоковая транскрибация запущена — индикатор и бегущая строка в углу экрана.");
    else
        set_status(state, StatusKind::Error,
                   "⚠ Профиль распознавания не скачан — запись звука идёт, но текст не распознаётся. Скачайте "
                   "профиль в «Настройках».");
}

void stop_session(AppState& state) {
    // The file ends at the user's stop: the video thread takes no frame while the
    // overlay's thread is being joined, which can take a while on a busy machine.
    const auto stopped_at = SteadyClock::now();
    // The flag is set before the overlay's thread is joined, so no more frames are taken
    // meanwhile.
    if (state.recording) state.recording->stop_flag->store(true, std::memory_order_release);
    close_corner_overlay(state);
    set_tray_state(state, TrayState::Idle);

    if (state.recording) {
        RecordingSession session = std::move(*state.recording);
        state.recording.reset();
        // `finish_recording` stops the audio capture before the worker is stopped, so the worker
        // receives no speech after it stops.
        auto finished = finish_recording(std::move(session), stopped_at);
        // The worker is stopped and its transcript written even when the file could
        // not be closed: the words are not lost with the video.
        const FinishedTranscript words = finish_live_worker(state);
        // The early return skips the history entry and the dialog, but the transcript was already
        // written.
        if (!finished) {
            log::error(kTarget, "Recording could not be closed", {{"error", finished.error().chain()}});
            platform::show_main_window();
            set_status(state, StatusKind::Error,
                       fmt::format("Ошибка остановки записи: {}", finished.error().message()));
            return;
        }
        HistoryEntry entry;
        // The id is the local time of day to the second.
        entry.id = format_local(utc_now(), "%H%M%S");
        entry.kind = MediaKind::Video;
        entry.local_path = finished->path;
        entry.transcript_path = words.path;
        entry.created_at = utc_now();
        add_history_entry(state.config, std::move(entry));

        RecordedVideo video{finished->path, finished->size, finished->duration_s, finished->frames};
        state.last_recording = video;
        FinishedRecordingDialog dialog{"Запись WebM завершена", video, std::nullopt, words.phrases};
        // A transcript part is added only when its file was written.
        if (words.path) dialog.transcript = RecordedTranscript{*words.path, words.phrases};
        state.finished_dialog = std::move(dialog);
        log::info(kTarget, "Recording finished",
                  {{"path", utf8_from_path(finished->path)}, {"bytes", std::to_string(finished->size)}});
        // The start's "запущена" must not stay on the line; a transcript failure said above stays.
        if (!words.write_failed)
            set_status(state, StatusKind::Success,
                       fmt::format("Запись WebM сохранена → {}", utf8_from_path(finished->path)));
        leave_to_home(state);
        return;
    }

    if (state.transcription) {
        TranscriptionSession session = std::move(*state.transcription);
        state.transcription.reset();
        // The capture is stopped before the worker, so the worker still gets the last speech.
        session.audio.stop();
        const FinishedTranscript words = finish_live_worker(state);
        FinishedRecordingDialog dialog{"Транскрибация завершена", std::nullopt, std::nullopt, words.phrases};
        // The success status is set only when a file was written. When the write failed, the error
        // status set by `finish_live_worker` stays.
        if (words.path) {
            dialog.transcript = RecordedTranscript{*words.path, words.phrases};
            set_status(state, StatusKind::Success, fmt::format("Транскрибация завершена → {}", words.path->string()));
        } else if (!words.write_failed) {
            set_status(state, StatusKind::Info, "Транскрибация завершена");
        }
        state.finished_dialog = std::move(dialog);
        leave_to_home(state);
    }
}

}  // namespace zt
