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
    : fps_(fps == 0 ? 1 : fps),
      key_after_ms_(kKeySpacingMs - kLateTickMs - 1000 / fps_),
      key_interval_(static_cast<std::uint32_t>(std::max<std::uint64_t>(kMinInterval, key_after_ms_ * fps_ / 1000))),
      encoder_interval_(key_interval_),
      restart_interval_(key_interval_) {}

std::uint32_t FrameGate::fresh_interval(std::uint64_t t_ms) const {
    if (!last_key_ms_ || t_ms <= *last_key_ms_) return key_interval_;
    // The span counts one interval per frame sent, so a lone key frame does not look fast.
    const std::uint64_t span = t_ms - *last_key_ms_ + 1000 / fps_;
    // Nine tenths: the pace of changes varies, and a count reached a little early costs
    // one key frame, one reached too late a fresh encoder.
    const std::uint64_t frames = std::uint64_t{since_key_} * key_after_ms_ * 9 / (span * 10);
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(frames, kMinInterval, key_interval_));
}

void FrameGate::set_encoder_interval(std::uint32_t frames) {
    encoder_interval_ = std::clamp<std::uint32_t>(frames, kMinInterval, std::max(kMinInterval, key_interval_));
}

FrameGate::Decision FrameGate::at_tick(std::uint64_t t_ms, bool changed) {
    restarting_ = false;
    last_skipped_ = false;
    if (!last_sent_ms_) return Decision::Send;  // a new encoder's first frame is a key frame
    const bool count_gives_key = since_key_ >= encoder_interval_;
    const bool key_due = t_ms >= *last_key_ms_ + key_after_ms_;
    if (!changed && !key_due) {
        last_skipped_ = true;
        skipped_since_key_ = true;
        return Decision::Skip;
    }
    if (key_due && !count_gives_key && skipped_since_key_) {
        restarting_ = true;
        restart_interval_ = fresh_interval(t_ms);
        return Decision::Restart;
    }
    // A count made for a still screen, now that things move: a key frame comes anyway,
    // so a fresh encoder with the full-motion count costs no extra one.
    if (count_gives_key && encoder_interval_ < key_interval_ && early_keys_ >= 2 &&
        t_ms < *last_key_ms_ + key_after_ms_ / 2) {
        restarting_ = true;
        restart_interval_ = key_interval_;
        return Decision::Restart;
    }
    return Decision::Send;
}

void FrameGate::sent(std::uint64_t t_ms) {
    if (!last_sent_ms_ || restarting_ || since_key_ >= encoder_interval_) {
        const bool early = !restarting_ && last_key_ms_ && t_ms < *last_key_ms_ + key_after_ms_ / 2;
        early_keys_ = early ? early_keys_ + 1 : 0;
        last_key_ms_ = t_ms;
        since_key_ = 0;
        skipped_since_key_ = false;
    }
    ++since_key_;
    last_sent_ms_ = t_ms;
}

std::optional<std::uint64_t> FrameGate::restart_expected_at(std::uint64_t t_ms) const {
    if (!last_key_ms_ || !skipped_since_key_) return std::nullopt;
    const std::uint64_t due = *last_key_ms_ + key_after_ms_;
    if (since_key_ < encoder_interval_ && t_ms > *last_key_ms_ && t_ms < due) {
        // Frames still to come before the key frame is due, at the pace since the last one.
        // Changes come in bursts, so only a count clearly short of it (under four fifths)
        // is prepared for: a spare made and left unused costs nearly what a restart does,
        // and a restart not prepared for only makes a fresh encoder on the loop.
        const std::uint64_t coming = std::uint64_t{since_key_} * (due - t_ms) / (t_ms - *last_key_ms_);
        if ((since_key_ + coming) * 5 >= std::uint64_t{encoder_interval_} * 4) return std::nullopt;
    }
    if (since_key_ >= encoder_interval_) return std::nullopt;
    return due;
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
