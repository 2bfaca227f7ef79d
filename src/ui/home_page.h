#pragma once
// The home page: the five action cards, the live strip while a run is active,
// and the transcript panel; and the finished-recording dialog. What a click
// starts is the caller's business.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "stt/transcript.h"

namespace zt::ui {

enum class HomeCard : std::uint8_t { Area, Full, VideoArea, Video, Stt };
enum class LiveMode : std::uint8_t { Idle, Recording, Transcribing };

struct HomeHotkeys {
    std::string_view screenshot_area, screenshot_full, video_area, video_full, transcribe;
};

struct HomeView {
    HomeHotkeys hotkeys;
    LiveMode mode = LiveMode::Idle;
    std::uint64_t elapsed_s = 0;               // since the run started
    float mic_level = 0, sys_level = 0;        // smoothed, 0..1
    std::span<const TranscriptEntry> entries;  // what the panel shows (after a clear: the rest)
    std::string_view stream_info, activity, partial;
    double time_s = 0;  // for the pulses
};

struct HomeResult {
    std::optional<HomeCard> card;
    bool copy_transcript = false;
    bool save_transcript = false;
    bool clear_transcript = false;
};

HomeResult show_home_page(const HomeView& view);

// The panel's text for the clipboard: "[mm:ss] speaker: text" lines joined by
// line feeds, without a final one.
std::string transcript_clipboard_text(std::span<const TranscriptEntry> entries);

// One meter's fill: five times the smoothed level, at most 1.
float meter_fill(float level);

struct FinishedVideo {
    std::string_view path;
    std::uint64_t size_bytes = 0;
    double duration_s = 0;
};
struct FinishedTranscript {
    std::string_view path;
    std::size_t phrases = 0;
    bool exists = false;  // a file is there now
};
struct FinishedDialogView {
    std::string_view title;
    std::optional<FinishedVideo> video;
    std::optional<FinishedTranscript> transcript;
};
struct FinishedDialogResult {
    bool open_video = false;
    bool open_folder = false;
    bool upload = false;
    bool open_transcript = false;
    bool close = false;
};

// The floating 460 x 220 window centred on the main window, with its contents.
FinishedDialogResult show_finished_dialog(const FinishedDialogView& view);

// "Длительность: 12.5 сек • Размер: 3.25 МБ"
std::string finished_video_line(double duration_s, std::uint64_t size_bytes);

}  // namespace zt::ui
