#include "recording/frame_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt {
namespace {

using namespace std::chrono;

TEST(FrameSchedule, IntervalToTheNanosecond) {
    struct Case {
        std::uint32_t fps;
        std::int64_t ns;
    };
    for (auto c : {Case{30, 33'333'333}, Case{20, 50'000'000}, Case{5, 200'000'000}, Case{7, 142'857'142}}) {
        EXPECT_EQ(FrameSchedule::interval(c.fps).count(), c.ns) << c.fps;
    }
}

// Each step: the time the loop asks at, and the instant it must sleep until (-1 = go now).
TEST(FrameSchedule, FirstFrameAtOnceThenOneIntervalPerFrameWithoutSkipping) {
    const SteadyClock::time_point t0{seconds(100)};
    FrameSchedule s(t0, 10);  // 100 ms
    struct Step {
        int now_ms;
        int sleep_until_ms;
    };
    std::vector<Step> steps{
        {0, -1},                // first frame grabbed immediately
        {5, 100},               // early: wait for the deadline
        {100, 200}, {450, -1},  // the frame due at 200 took 250 ms: 300 is overdue
        {460, -1},              // 400 overdue too: back to back, none skipped
        {470, 500},             // caught up: sleep again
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
    struct Case {
        std::int64_t ns;
        std::uint64_t ms;
    };
    for (auto c : {Case{0, 0}, Case{999'999, 0}, Case{1'000'000, 1}, Case{1'999'999'999, 1999}, Case{-5'000'000, 0}}) {
        EXPECT_EQ(elapsed_ms(t0, t0 + nanoseconds(c.ns)), c.ms) << c.ns;
    }
}

TEST(FrameTime, PacketsCarryTheirFramesGrabTime) {
    std::vector<std::uint64_t> grabbed{0, 37, 81, 500};  // uneven pace, then a gap
    struct Case {
        std::uint64_t index;
        std::uint32_t fps;
        std::uint64_t ms;
    };
    for (auto c :
         {Case{0, 30, 0}, Case{2, 30, 81}, Case{3, 30, 500}, Case{4, 30, 133},  // unknown index: index * 1000 / fps
          Case{10, 7, 1428}}) {
        EXPECT_EQ(packet_time_ms(grabbed, c.index, c.fps), c.ms) << c.index;
    }
}

// Ticks at 10 fps: a key frame is due 1800 ms after the last (2000 less 100 ms for a
// late tick, less one interval); the encoder counts 18 frames from key to key. Each
// step: tick time, whether the picture changed, what happens.
TEST(FrameGate, StillTicksAreLeftOutButKeyFramesStayWithinTwoSeconds) {
    using D = FrameGate::Decision;
    FrameGate gate(10);
    EXPECT_EQ(gate.key_frame_interval(), 18u);
    struct Step {
        std::uint64_t t;
        bool changed;
        D want;
    };
    std::vector<Step> steps{
        {0, false, D::Send},  // the first tick always: the encoder's first frame is a key frame
        {100, false, D::Skip},
        {200, true, D::Send},
        {300, false, D::Skip},
        {1700, false, D::Skip},
        {1800, false, D::Restart},  // still, but the next tick could be 2 s after the last key
        {1900, true, D::Send},
        {2000, false, D::Skip},
        {3600, true, D::Restart},  // changed and due, and the count
                                   // is far from a key
        {3700, true, D::Send},
        {3800, false, D::Skip},
        {9000, false, D::Restart},  // a late tick long after
        {9100, false, D::Skip},
    };
    for (const auto& s : steps) {
        const auto d = gate.at_tick(s.t, s.changed);
        EXPECT_EQ(d, s.want) << "tick " << s.t;
        if (d != D::Skip) gate.sent(s.t);
    }
}

// In full motion the encoder's own count gives every key frame: in time with ticks
// up to 60 ms late, and without a restart when the loop falls behind (every tick
// sent, but only one every 250 ms), where a restart would put it further behind.
TEST(FrameGate, FullMotionNeverRestartsTheEncoder) {
    for (std::uint32_t fps : {5u, 10u, 20u, 30u}) {
        for (std::uint64_t lag : {0u, 250u}) {
            FrameGate gate(fps);
            const std::uint64_t interval = lag ? lag : 1000 / fps;
            for (std::uint64_t i = 0; i < 20 * fps; ++i) {
                const std::uint64_t t = i * interval + (lag ? 0 : (i % 3) * 30);
                ASSERT_EQ(gate.at_tick(t, true), FrameGate::Decision::Send)
                    << fps << " fps, lag " << lag << ", tick " << i;
                gate.sent(t);
            }
        }
    }
}

TEST(FrameGate, RefusedFramesAreAskedForAgain) {
    using D = FrameGate::Decision;
    FrameGate gate(30);
    EXPECT_EQ(gate.at_tick(0, false), D::Send);  // refused: never reported as sent
    EXPECT_EQ(gate.at_tick(33, false), D::Send);
    gate.sent(33);
    EXPECT_EQ(gate.at_tick(1899, false), D::Skip);
    EXPECT_EQ(gate.at_tick(1900, true), D::Restart);  // refused by the fresh encoder
    EXPECT_EQ(gate.at_tick(1933, false), D::Restart);
    gate.sent(1933);
    EXPECT_EQ(gate.at_tick(1966, false), D::Skip);
}

// The video thread makes the fresh encoder ahead of time, so the gate must say when a
// restart is coming, and only when one is: after a tick left out, when the pace since
// the last key frame will not bring the count (18 at 10 fps) there before it is due
// (1800 ms after the last), until a key frame came.
TEST(FrameGate, RestartExpectedOnlyWhenTheCountWillFallShort) {
    using D = FrameGate::Decision;
    struct Step {
        std::uint64_t t;
        bool changed;
        std::optional<std::uint64_t> expected;  // after the tick
    };
    FrameGate gate(10);
    EXPECT_EQ(gate.restart_expected_at(0), std::nullopt);
    const std::vector<Step> steps{
        {0, true, std::nullopt},    {100, true, std::nullopt},  // every tick sent
        {200, false, std::nullopt},                             // left out, but on pace: 2 + 16 by 1800
        {300, true, std::nullopt},  {1000, false, 1800},        // 3 frames in 1 s: 5 by 1800
        {1800, true, std::nullopt},                             // the restart's key frame
        {1900, true, std::nullopt}, {2000, false, std::nullopt}, {3000, false, 3600},
    };
    for (const auto& s : steps) {
        const auto d = gate.at_tick(s.t, s.changed);
        if (d == D::Restart) gate.set_encoder_interval(18);
        if (d != D::Skip) gate.sent(s.t);
        EXPECT_EQ(gate.restart_expected_at(s.t), s.expected) << "tick " << s.t;
    }
    // In full motion the count gives the key frames: never a restart to prepare.
    FrameGate moving(30);
    for (std::uint64_t i = 0; i < 300; ++i) {
        ASSERT_NE(moving.at_tick(i * 33, true), D::Skip);
        moving.sent(i * 33);
        ASSERT_EQ(moving.restart_expected_at(i * 33), std::nullopt) << "tick " << i;
    }
}

// The gate beside a model of the encoder's count (frame n of an encoder is a key frame
// when n is a multiple of its interval; SVT-AV1 makes none after the first for an
// interval of one), over 20 s of ticks at 30 fps in patterns of
// change: key frames never more than 2 s apart, not much more often than needed, and
// fresh encoders only when the pace of changes moves, not every two seconds, and hardly
// a spare made ahead for a restart the count then made needless.
TEST(FrameGate, FreshEncodersCountThePaceOfChanges) {
    struct Case {
        const char* name;
        bool (*changed)(std::uint64_t tick);
        std::uint64_t max_restarts;
    };
    const Case cases[] = {
        {"full motion", [](std::uint64_t) { return true; }, 0},
        {"full motion, one tick in ten unchanged", [](std::uint64_t i) { return i % 10 != 3; }, 1},
        {"a terminal and a cursor: a change every 200 ms", [](std::uint64_t i) { return i % 6 == 0; }, 1},
        {"a clock: a change a second", [](std::uint64_t i) { return i % 30 == 0; }, 1},
        {"nothing moves: a fresh encoder every 2 s", [](std::uint64_t i) { return i == 0; }, 10},
        {"still for 5 s, then full motion", [](std::uint64_t i) { return i < 150 ? i % 30 == 0 : true; }, 2},
        {"a desktop: a line a second, a cursor blinking, a clock",
         [](std::uint64_t i) { return i % 30 == 0 || i % 15 == 7 || i % 30 == 11; }, 1},
        {"changes at random, one tick in six", [](std::uint64_t i) { return ((i * 2654435761u) >> 7) % 6 == 0; }, 2},
        {"full motion for 5 s, then a change every 200 ms", [](std::uint64_t i) { return i < 150 ? true : i % 6 == 0; },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameGate gate(30);
        std::uint32_t interval = gate.key_frame_interval();
        std::uint64_t encoder_frames = 0, restarts = 0, keys = 0, last_key = 0, widest = 0, spares_unused = 0;
        // The video thread's spare: made 500 ms before a restart the gate expects, ended
        // unused when the count gave that key frame after all.
        std::optional<std::optional<std::uint64_t>> spare_for_key;
        const std::uint64_t end = 20'000;
        for (std::uint64_t i = 0; i * 1000 / 30 < end; ++i) {
            const std::uint64_t t = i * 1000 / 30;
            const auto d = gate.at_tick(t, c.changed(i));
            if (d != FrameGate::Decision::Skip) {
                if (d == FrameGate::Decision::Restart) {
                    interval = gate.restart_interval();
                    gate.set_encoder_interval(interval);
                    encoder_frames = 0;
                    ++restarts;
                    spare_for_key.reset();  // taken
                }
                const std::uint64_t n = encoder_frames++;
                if (n == 0 || (interval > 1 && n % interval == 0)) {
                    widest = std::max(widest, t - last_key);
                    last_key = t;
                    ++keys;
                }
                gate.sent(t);
            }
            if (spare_for_key && *spare_for_key != gate.last_key_ms()) {
                ++spares_unused;
                spare_for_key.reset();
            }
            const auto expected = gate.restart_expected_at(t);
            if (!spare_for_key && expected && t + 500 >= *expected) spare_for_key = gate.last_key_ms();
        }
        widest = std::max(widest, end - last_key);
        EXPECT_LE(widest, FrameGate::kKeySpacingMs);
        EXPECT_LE(keys, end / (FrameGate::kKeySpacingMs / 2) + 2);
        EXPECT_LE(restarts, c.max_restarts);
        EXPECT_LE(spares_unused, 1u);
    }
}

TEST(FrameGate, ClosingFrameAfterALeftOutTickOrWhenNothingWasSent) {
    struct Case {
        const char* name;
        std::vector<bool> ticks_changed;
        std::uint64_t stop;
        bool due;
    };
    for (const auto& c :
         {Case{"stopped before the first tick", {}, 500, true}, Case{"last tick sent", {true, true, true}, 500, false},
          Case{"last tick left out", {true, false, false}, 500, true},
          Case{"stop in the last frame's millisecond", {true, false}, 0, false}}) {
        SCOPED_TRACE(c.name);
        FrameGate gate(10);
        std::uint64_t t = 0;
        for (bool changed : c.ticks_changed) {
            if (gate.at_tick(t, changed) != FrameGate::Decision::Skip) gate.sent(t);
            t += 100;
        }
        EXPECT_EQ(gate.closing_frame_due(c.stop), c.due);
    }
}

}  // namespace
}  // namespace zt
