#include "recording/frame_schedule.h"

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

std::uint64_t elapsed_ms(SteadyClock::time_point start, SteadyClock::time_point now) {
    if (now <= start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::uint64_t packet_time_ms(std::span<const std::uint64_t> frame_timestamps, std::uint64_t index, std::uint32_t fps) {
    if (index < frame_timestamps.size()) return frame_timestamps[index];
    return index * 1000 / (fps == 0 ? 1 : fps);
}

}  // namespace zt
