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

// Whole milliseconds from `start` to `now`, truncated; 0 if `now` is earlier.
std::uint64_t elapsed_ms(SteadyClock::time_point start, SteadyClock::time_point now);

// The grab time of input frame `index` when it was recorded, else index*1000/fps.
std::uint64_t packet_time_ms(std::span<const std::uint64_t> frame_timestamps, std::uint64_t index, std::uint32_t fps);

}  // namespace zt
