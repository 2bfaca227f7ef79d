#pragma once
// Recording session control: starts and stops screen recordings and
// transcription-only runs, names their files, and reports the outcome through
// the status line, the finished-recording dialog, the history and the tray.
// Everything here runs on the frame-loop thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "common/image.h"
#include "recording/av1_encoder.h"

namespace zt {

// SVT-AV1 refuses smaller frames; such an area is refused before anything starts.
inline constexpr std::uint32_t kMinVideoSide = kAv1MinDimension;

// Frame side: rounded down to even, and 2 when that is below 3.
std::uint32_t even_frame_side(std::uint32_t side);
// record_fps limited to 5..30.
std::uint32_t clamp_record_fps(std::uint32_t fps);

// models_dir/selected_model exists, or models_dir lists any entry ending in ".bin".
bool model_available(const std::filesystem::path& models_dir, const std::string& selected_model);

// The recording and its transcript share one stem, "video_{ts}", then "video_{ts}_1",
// "video_{ts}_2", ... the first for which neither file exists, so a repeated local
// hour, a clock set back or two starts in one second never overwrite a recording.
struct RecordingFiles {
    std::filesystem::path video;       // {stem}.webm
    std::filesystem::path transcript;  // {stem}_transcript.txt
};
RecordingFiles recording_files(const std::filesystem::path& dir, std::string_view ts);
// "transcript_{ts}.txt", then "transcript_{ts}_1.txt", ...
std::filesystem::path transcript_only_file(const std::filesystem::path& dir, std::string_view ts);

// Starts a recording of `rect` unless a session runs. On success the main window is hidden.
void start_video_recording(AppState& state, const CaptureRect& rect);
// The primary screen, as VideoFullToggle records it.
CaptureRect full_screen_recording_rect();
// Stops a transcription-only run, or starts one when nothing runs; ignored while recording.
void toggle_transcription(AppState& state);
// Stops whichever session runs; with none it only closes the overlay and resets the tray.
void stop_session(AppState& state);

}  // namespace zt
