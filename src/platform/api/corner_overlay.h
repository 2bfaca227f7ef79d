#pragma once
// The small status window of a running recording or transcription-only run: bottom
// right of the primary monitor, above every other window, never focused, no taskbar
// entry. It runs on a thread of its own, repaints every 80 ms from the session's
// shared cells and talks back only through its stop button.
//
//     CornerOverlayParams p;
//     p.mode = CornerOverlayMode::Recording;
//     p.read_cells = [levels, live] { ... copy each cell under its own lock ... };
//     p.on_stop = [events] { events->push(StopRecording{}); };
//     auto overlay = CornerOverlay::open(std::move(p));
//     ...
//     overlay.reset();  // closes the window and joins the thread
//
// The small pure pieces below are shared by every backend and tested directly.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zt::platform {

enum class CornerOverlayMode { Recording, Transcription };

// One reading of the session's cells, taken once per repaint.
struct CornerOverlayCells {
    std::uint32_t mic_level = 0;  // 0..1000
    std::uint32_t sys_level = 0;
    std::string stream_info;
    std::string activity;
    std::string partial;  // the interim line; shown when not empty
    struct Entry {
        std::string speaker;
        std::string text;
    };
    std::optional<Entry> last_entry;  // the newest finished entry
};

using OverlayClock = std::function<std::chrono::steady_clock::time_point()>;

struct CornerOverlayParams {
    CornerOverlayMode mode = CornerOverlayMode::Recording;
    // Called on the overlay thread once per repaint; it must copy what it needs under
    // the cells' locks and return quickly.
    std::function<CornerOverlayCells()> read_cells;
    // Called on the overlay thread when the stop button is clicked; the window then
    // closes by itself. Typically pushes StopRecording onto the frame-event queue.
    std::function<void()> on_stop;
    // Where the clock counts from; the moment of opening when not given.
    std::optional<std::chrono::steady_clock::time_point> started_at;
    // Tests inject time here; steady_clock::now when empty.
    OverlayClock clock;
};

// Owns the overlay thread: the destructor closes the window and joins the thread.
class CornerOverlay {
public:
    // Never fails: when no window can be made (no display) the thread just ends,
    // and the session runs without an overlay.
    static std::unique_ptr<CornerOverlay> open(CornerOverlayParams params);
    virtual ~CornerOverlay() = default;

    // The native window once it is shown, 0 before and again after it is gone.
    virtual std::uintptr_t native_window() const = 0;
    // Blocks until the window is shown or the overlay has ended, at most `timeout`;
    // the window as native_window() gives it.
    virtual std::uintptr_t wait_shown(std::chrono::milliseconds timeout) const = 0;
    // True once the thread has left its loop (closed, stop clicked, or no window).
    virtual bool ended() const = 0;
};

// --- Shared layout and text rules -------------------------------------------------

inline constexpr int kCornerOverlayWidth = 460;
inline constexpr int kCornerOverlayHeight = 104;

struct OverlayRect {
    int left = 0, top = 0, right = 0, bottom = 0;  // edges included for hit tests
};
inline constexpr OverlayRect kCornerStopButton{382, 10, 448, 34};

struct OverlayPoint {
    int x = 0, y = 0;
};

// Top-left corner on a screen of that size: 20 px from the right edge and 64 px
// from the bottom, never closer than 16 px to the left or top.
inline OverlayPoint corner_overlay_position(int screen_width, int screen_height) {
    return {std::max(screen_width, 496) - 480, std::max(screen_height, 184) - 168};
}

// Window-relative click; edges count as inside.
inline bool corner_stop_button_hit(int x, int y) {
    const auto& b = kCornerStopButton;
    return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
}

// "ЗАПИСЬ WebM  mm:ss" or "ТРАНСКРИБАЦИЯ  mm:ss"; minutes are not wrapped at 60.
inline std::string corner_overlay_title(CornerOverlayMode mode, std::int64_t seconds) {
    seconds = std::max<std::int64_t>(seconds, 0);
    const char* label = mode == CornerOverlayMode::Recording ? "ЗАПИСЬ WebM" : "ТРАНСКРИБАЦИЯ";
    return fmt::format("{}  {:02}:{:02}", label, seconds / 60, seconds % 60);
}

inline constexpr int kMeterLeft = 268;
inline constexpr int kMeterRight = 370;

// Right edge of a level bar: a silent source still shows 2 px, 1000 fills the track.
inline int corner_meter_right(std::uint32_t level) {
    const float v = static_cast<float>(level) / 1000.0f;
    if (v > 1.0f) return kMeterRight;
    const long n = std::max(std::lround(v * 102.0f), 2L);
    return kMeterLeft + static_cast<int>(std::min(n, 102L));
}

// The dot is lit for 5 ticks of 80 ms, then dark for 5.
inline bool corner_dot_lit(std::uint64_t tick) { return (tick / 5) % 2 == 0; }

inline std::string corner_status_text(const CornerOverlayCells& c) { return c.stream_info + "  •  " + c.activity; }

enum class RunningLineKind { Partial, Entry, Placeholder };
struct RunningLine {
    RunningLineKind kind = RunningLineKind::Placeholder;
    std::string text;
};

inline RunningLine corner_running_line(const CornerOverlayCells& c) {
    if (!c.partial.empty()) return {RunningLineKind::Partial, c.partial};
    if (c.last_entry) return {RunningLineKind::Entry, c.last_entry->speaker + ": " + c.last_entry->text};
    return {RunningLineKind::Placeholder, "Слушаю речь... (бегущая строка)"};
}

// What one repaint shows.
struct CornerOverlayFrame {
    CornerOverlayMode mode = CornerOverlayMode::Recording;
    std::int64_t seconds = 0;  // since the clock's start
    std::uint64_t tick = 0;    // repaints so far
    CornerOverlayCells cells;
};

// Paints one frame in memory as the window shows it: width × height words
// 0xXXRRGGBB, rows top-down.
std::vector<std::uint32_t> paint_corner_overlay(const CornerOverlayFrame& frame);

}  // namespace zt::platform
