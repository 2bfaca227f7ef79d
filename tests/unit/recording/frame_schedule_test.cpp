#include "recording/frame_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt {
namespace {

using namespace std::chrono;

TEST(FrameSchedule, IntervalToTheNanosecond) {
    struct Case { std::uint32_t fps; std::int64_t ns; };
    for (auto c : {Case{30, 33'333'333}, Case{20, 50'000'000}, Case{5, 200'000'000}, Case{7, 142'857'142}}) {
        EXPECT_EQ(FrameSchedule::interval(c.fps).count(), c.ns) << c.fps;
    }
}

// Each step: the time the loop asks at, and the instant it must sleep until (-1 = go now).
TEST(FrameSchedule, FirstFrameAtOnceThenOneIntervalPerFrameWithoutSkipping) {
    const SteadyClock::time_point t0{seconds(100)};
    FrameSchedule s(t0, 10);  // 100 ms
    struct Step { int now_ms; int sleep_until_ms; };
    std::vector<Step> steps{
        {0, -1},    // first frame grabbed immediately
        {5, 100},   // early: wait for the deadline
        {100, 200},
        {450, -1},  // the frame due at 200 took 250 ms: 300 is overdue
        {460, -1},  // 400 overdue too: back to back, none skipped
        {470, 500}, // caught up: sleep again
        {500, 600},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto wait = s.next(t0 + milliseconds(steps[i].now_ms));
        if (steps[i].sleep_until_ms < 0) {
            EXPECT_FALSE(wait) << "step " << i;
        } else {
            ASSERT_TRUE(wait) << "step " << i;
            EXPECT_EQ(*wait, t0 + milliseconds(steps[i].sleep_until_ms)) << "step " << i;
        }
    }
}

TEST(FrameSchedule, DeadlinesAtThirtyFpsAccumulateExactly) {
    const SteadyClock::time_point t0{};
    FrameSchedule s(t0, 30);
    for (int i = 0; i < 30; ++i) s.next(t0);
    EXPECT_EQ(s.deadline() - t0, nanoseconds(999'999'990));
}

TEST(FrameTime, ElapsedMillisecondsTruncate) {
    const SteadyClock::time_point t0{seconds(5)};
    struct Case { std::int64_t ns; std::uint64_t ms; };
    for (auto c : {Case{0, 0}, Case{999'999, 0}, Case{1'000'000, 1}, Case{1'999'999'999, 1999},
                   Case{-5'000'000, 0}}) {
        EXPECT_EQ(elapsed_ms(t0, t0 + nanoseconds(c.ns)), c.ms) << c.ns;
    }
}

TEST(FrameTime, PacketsCarryTheirFramesGrabTime) {
    std::vector<std::uint64_t> grabbed{0, 37, 81, 500};  // uneven pace, then a gap
    struct Case { std::uint64_t index; std::uint32_t fps; std::uint64_t ms; };
    for (auto c : {Case{0, 30, 0}, Case{2, 30, 81}, Case{3, 30, 500},
                   Case{4, 30, 133},  // unknown index: index * 1000 / fps
                   Case{10, 7, 1428}}) {
        EXPECT_EQ(packet_time_ms(grabbed, c.index, c.fps), c.ms) << c.index;
    }
}

}  // namespace
}  // namespace zt
