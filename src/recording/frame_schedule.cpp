#include "recording/frame_schedule.h"

#include <algorithm>

namespace zt {

FrameSchedule::FrameSchedule(SteadyClock::time_point start, std::uint32_t fps)
    : deadline_(start), interval_(interval(fps)) {}

std::chrono::nanoseconds FrameSchedule::interval(std::uint32_t fps) {
    return std::chrono::nanoseconds(1'000'000'000 / (fps == 0 ? 1 : fps));
}

std::optional<SteadyClock::time_point> FrameSchedule::next(SteadyClock::time_point now) {
    std::optional<SteadyClock::time_point> wait;
    if (now < deadline_) wait = deadline_;
    deadline_ += interval_;
    return wait;
}

FrameGate::FrameGate(std::uint32_t fps)
    : key_after_ms_(kKeySpacingMs - kLateTickMs - 1000 / (fps == 0 ? 1 : fps)),
      key_interval_(
          static_cast<std::uint32_t>(std::max<std::uint64_t>(1, key_after_ms_ * (fps == 0 ? 1 : fps) / 1000))) {}

FrameGate::Decision FrameGate::at_tick(std::uint64_t t_ms, bool changed) {
    restarting_ = false;
    last_skipped_ = false;
    if (!last_sent_ms_) return Decision::Send;  // a new encoder's first frame is a key frame
    const bool count_gives_key = since_key_ >= key_interval_;
    const bool key_due = t_ms >= *last_key_ms_ + key_after_ms_;
    if (!changed && !key_due) {
        last_skipped_ = true;
        skipped_since_key_ = true;
        return Decision::Skip;
    }
    if (key_due && !count_gives_key && skipped_since_key_) {
        restarting_ = true;
        return Decision::Restart;
    }
    return Decision::Send;
}

void FrameGate::sent(std::uint64_t t_ms) {
    if (!last_sent_ms_ || restarting_ || since_key_ >= key_interval_) {
        last_key_ms_ = t_ms;
        since_key_ = 0;
        skipped_since_key_ = false;
    }
    ++since_key_;
    last_sent_ms_ = t_ms;
}

std::optional<std::uint64_t> FrameGate::restart_expected_at() const {
    if (!last_key_ms_ || !skipped_since_key_) return std::nullopt;
    return *last_key_ms_ + key_after_ms_;
}

bool FrameGate::closing_frame_due(std::uint64_t t_ms) const {
    if (!last_sent_ms_) return true;
    return last_skipped_ && t_ms > *last_sent_ms_;
}

std::uint64_t elapsed_ms(SteadyClock::time_point start, SteadyClock::time_point now) {
    if (now <= start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::uint64_t packet_time_ms(std::span<const std::uint64_t> frame_timestamps, std::uint64_t index, std::uint32_t fps) {
    if (index < frame_timestamps.size()) return frame_timestamps[index];
    return index * 1000 / (fps == 0 ? 1 : fps);
}

}  // namespace zt
