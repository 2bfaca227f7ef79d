#pragma once
// The records of a running recording or transcription-only run. They live in
// AppState and only the frame-loop thread touches them; other threads see only
// the shared cells (levels, error slots, stop flags, the muxer).
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "audio/capture.h"
#include "audio/capture_cells.h"
#include "common/image.h"
#include "recording/frame_schedule.h"
#include "recording/shared_muxer.h"
#include "recording/video_thread.h"

namespace zt {

struct RecordingSession {
    RecordingSession() = default;
    RecordingSession(RecordingSession&&) noexcept = default;
    RecordingSession& operator=(RecordingSession&&) noexcept = default;
    // Dropped without being finished (the program ending some other way): the
    // encoder threads are told to stop before their handles join them, so nothing hangs.
    ~RecordingSession() {
        if (stop_flag) stop_flag->store(true, std::memory_order_release);
    }

    std::filesystem::path output_path;
    CaptureRect rect;                    // as requested, before rounding to even
    std::optional<AudioCapture> audio;   // absent when neither sound source is on
    SteadyClock::time_point started_at;  // taken after the muxer exists, before any thread
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::optional<SharedMuxer> muxer;
    // The capture's cells, or fresh zero ones without sound.
    std::shared_ptr<LevelMeters> levels = std::make_shared<LevelMeters>();
    std::shared_ptr<CaptureErrorSlot> mic_error = std::make_shared<CaptureErrorSlot>();
    std::shared_ptr<CaptureErrorSlot> sys_error = std::make_shared<CaptureErrorSlot>();
    // The video or audio thread's failure ("Видео: ..."), shown like a capture error.
    std::shared_ptr<CaptureErrorSlot> encoder_error = std::make_shared<CaptureErrorSlot>();
    // What the video thread did, filled in as it ends (read after the join).
    std::shared_ptr<VideoThreadStats> video_stats = std::make_shared<VideoThreadStats>();
    std::jthread video_thread;
    std::jthread audio_thread;  // not joinable without sound
};

struct TranscriptionSession {
    AudioCapture audio;
    SteadyClock::time_point started_at;
    std::shared_ptr<LevelMeters> levels = std::make_shared<LevelMeters>();
    std::shared_ptr<CaptureErrorSlot> mic_error = std::make_shared<CaptureErrorSlot>();
    std::shared_ptr<CaptureErrorSlot> sys_error = std::make_shared<CaptureErrorSlot>();
};

}  // namespace zt
