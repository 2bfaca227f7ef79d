#pragma once
// When video frames are due, and which time each encoded packet carries.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace zt {

using SteadyClock = std::chrono::steady_clock;

// One deadline that advances by exactly one interval per frame: after a slow
// frame the next ones are taken back to back until the schedule is met again,
// and no frame is skipped to catch up.
class FrameSchedule {
public:
    FrameSchedule(SteadyClock::time_point start, std::uint32_t fps);

    // 1/fps seconds to the nanosecond (33,333,333 ns at 30 fps).
    static std::chrono::nanoseconds interval(std::uint32_t fps);

    // Called once per frame with the current time: the instant to sleep until
    // when the frame is not yet due, else nothing. Advances the deadline.
    std::optional<SteadyClock::time_point> next(SteadyClock::time_point now);

    SteadyClock::time_point deadline() const { return deadline_; }

private:
    SteadyClock::time_point deadline_;
    std::chrono::nanoseconds interval_;
};

// Which grab ticks become encoded frames when unchanged pictures are left out (in
// WebM the previous frame stays on screen until the next block). The first tick and
// every changed one are sent; a key frame must come whenever waiting for the next
// tick could leave more than 2 s since the last one, changed or not, so the file
// seeks anywhere. SVT-AV1 makes key frames only by counting frames in low-delay
// mode, so its count gives them where it can: the first encoder counts the frames of
// full motion, and a fresh one counts what the last span's pace of changes reaches in
// time. Where the count falls short a fresh encoder starts with a key frame. Setting
// one up costs as much CPU as several frames, so the count is kept where it works: a
// loop that falls behind without leaving anything out keeps to it, and a count made
// for a still screen gives way to the full-motion count only once it gave three key
// frames in a row each within half the span of the one before.
class FrameGate {
public:
    enum class Decision : std::uint8_t {
        Skip,     // leave the tick out
        Send,     // to the running encoder (a key frame when its count says so)
        Restart,  // send to a fresh encoder: a key frame is due that the count would not
                  // give, or the count gives them far too often
    };

    // How far apart key frames may be, and how late a tick may come without breaking it.
    static constexpr std::uint64_t kKeySpacingMs = 2000;
    static constexpr std::uint64_t kLateTickMs = 100;
    // SVT-AV1 takes a count of one as "no key frames after the first".
    static constexpr std::uint32_t kMinInterval = 2;

    explicit FrameGate(std::uint32_t fps);

    // Frames from one key frame to the next for the first encoder to count: at the full
    // rate its key frame comes before the clock would ask for one.
    std::uint32_t key_frame_interval() const { return key_interval_; }
    // The count for a fresh encoder made at `t_ms`: the frames sent since the last key
    // frame, at their pace, over a key frame's span, with a margin so the count is
    // reached before the clock; at most key_frame_interval().
    std::uint32_t fresh_interval(std::uint64_t t_ms) const;
    // The count the last Restart decision asks the fresh encoder for.
    std::uint32_t restart_interval() const { return restart_interval_; }
    // The running encoder counts `frames` (after a restart; until then key_frame_interval()).
    void set_encoder_interval(std::uint32_t frames);
    // When the last key frame was sent; nothing before the first frame.
    std::optional<std::uint64_t> last_key_ms() const { return last_key_ms_; }
    // For the tick grabbed at `t_ms`.
    Decision at_tick(std::uint64_t t_ms, bool changed);
    // After the encoder took the frame of `t_ms` (as decided by the last at_tick); a
    // refused frame is not reported.
    void sent(std::uint64_t t_ms);
    // Seen at `t_ms`, when the running encoder will have to make way for a fresh one: the
    // time its next key frame is due, once ticks were left out since its last one and
    // the pace since then brings the count clearly short of it. Nothing otherwise.
    std::optional<std::uint64_t> restart_expected_at(std::uint64_t t_ms) const;
    // At the stop: true when no frame was sent yet (a stop before the first tick still
    // leaves a picture), or when the last tick was left out and `t_ms` is later than
    // the last frame, so a closing frame makes the video last until the stop.
    bool closing_frame_due(std::uint64_t t_ms) const;

private:
    std::uint32_t fps_;
    std::uint64_t key_after_ms_;
    std::uint32_t key_interval_;
    std::uint32_t encoder_interval_;
    std::uint32_t restart_interval_;
    std::uint32_t early_keys_ = 0;  // key frames in a row that the count gave within half the span
    std::optional<std::uint64_t> last_key_ms_;
    std::optional<std::uint64_t> last_sent_ms_;
    std::uint32_t since_key_ = 0;  // frames sent since the last key frame, that one included
    bool skipped_since_key_ = false;
    bool restarting_ = false;
    bool last_skipped_ = false;
};

// Whole milliseconds from `start` to `now`, truncated; 0 if `now` is earlier.
std::uint64_t elapsed_ms(SteadyClock::time_point start, SteadyClock::time_point now);

// The grab time of input frame `index` when it was recorded, else index*1000/fps.
std::uint64_t packet_time_ms(std::span<const std::uint64_t> frame_timestamps, std::uint64_t index, std::uint32_t fps);

}  // namespace zt
