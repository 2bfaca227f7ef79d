#include "recording/audio_thread.h"

#include <gtest/gtest.h>

#include <future>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "webm_bytes.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

std::size_t header_len(bool has_audio) { return 36 + 12 + 50 + webm_tracks(64, 64, has_audio).size(); }

struct Run {
    Result<AudioThreadStats> result = AudioThreadStats{};
    std::vector<test::WalkedBlock> blocks;
};

// Not a wait for readiness: once the frames a test expects are out, the thread keeps
// running this long to show that no further frame comes.
constexpr auto kNothingMore = 100ms;

// Queues the blocks before the thread starts (the channels are unbounded), waits for
// `frames` to be encoded and for kNothingMore, stops it and reads the file back.
Run run_with(std::uint64_t frames, bool use_mic, bool use_sys, std::vector<SampleBlock> mic,
             std::vector<SampleBlock> sys, bool has_audio = true) {
    test::TempDir dir;
    auto writer = BufferedFileWriter::create(dir / "a.webm");
    auto muxer = WebmMuxer::create(std::move(*writer), 64, 64, has_audio);
    SharedMuxer shared(std::move(*muxer));
    auto mic_ch = make_channel<SampleBlock>();
    auto sys_ch = make_channel<SampleBlock>();
    for (auto& b : mic) mic_ch.sender.send(std::move(b));
    for (auto& b : sys) sys_ch.sender.send(std::move(b));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    AudioThreadInput in{stop, shared, std::move(mic_ch.receiver), std::move(sys_ch.receiver), use_mic, use_sys};
    std::atomic<std::uint64_t> encoded{0};
    auto fut = std::async(std::launch::async, [in = std::move(in), &encoded]() mutable {
        return run_audio_thread(std::move(in), &encoded);
    });
    EXPECT_TRUE(test::wait_until([&] { return encoded.load() >= frames; }, 10s, "the frames to be encoded"));
    std::this_thread::sleep_for(kNothingMore);
    stop->store(true);
    Run run;
    run.result = fut.get();
    auto m = shared.take();
    EXPECT_TRUE(WebmMuxer::finish(std::move(**m)));
    std::string s = test::read_file(dir / "a.webm");
    run.blocks = test::walk_blocks({s.begin(), s.end()}, header_len(has_audio));
    return run;
}

TEST(AudioThread, FramesAreStampedByCountAndAPartialFrameIsDropped) {
    // A 100 ms burst plus 959 samples: five frames in one go, the rest never encoded.
    auto run = run_with(5, true, false, {SampleBlock(4800, 0.1f), SampleBlock(959, 0.1f)}, {});
    ASSERT_TRUE(run.result) << run.result.error().chain();
    EXPECT_EQ(run.result->frames_encoded, 5u);
    ASSERT_EQ(run.blocks.size(), 5u);
    for (std::size_t i = 0; i < run.blocks.size(); ++i) {
        EXPECT_EQ(run.blocks[i].track, 2);
        EXPECT_EQ(run.blocks[i].flags, 0x80);
        EXPECT_EQ(run.blocks[i].absolute_ms(), i * 20);
        EXPECT_EQ(run.blocks[i].cluster_ms, 0u);
    }
}

TEST(AudioThread, SourcesInUseDecideWhatIsEncoded) {
    struct Case {
        const char* name;
        bool use_mic, use_sys;
        std::size_t mic_samples, sys_samples;
        std::size_t frames;
    };
    for (auto c : {Case{"system sends nothing: microphone alone", true, true, 2880, 0, 3},
                   Case{"both: one frame per pair of full frames", true, true, 1920, 1920, 2},
                   Case{"system alone", false, true, 0, 960 * 4, 4},
                   Case{"the microphone's channel is not read when it is off", false, true, 9600, 0, 0},
                   Case{"neither source: the thread only waits", false, false, 9600, 9600, 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<SampleBlock> mic, sys;
        if (c.mic_samples) mic.push_back(SampleBlock(c.mic_samples, 0.2f));
        if (c.sys_samples) sys.push_back(SampleBlock(c.sys_samples, 0.2f));
        auto run = run_with(c.frames, c.use_mic, c.use_sys, mic, sys);
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->frames_encoded, c.frames);
        EXPECT_EQ(run.blocks.size(), c.frames);
    }
}

TEST(AudioThread, ALateSourceRejoinsInStepAndTheTrackKeepsTheFrameCount) {
    // The microphone has 100 ms ready; the system sound's first 100 ms arrive only
    // after the wait, with the next 20 ms of both. The late 100 ms are dropped: the
    // track holds 6 frames, as many as the microphone filled, not 11.
    test::TempDir dir;
    auto writer = BufferedFileWriter::create(dir / "a.webm");
    SharedMuxer shared(std::move(*WebmMuxer::create(std::move(*writer), 64, 64, true)));
    auto mic = make_channel<SampleBlock>();
    auto sys = make_channel<SampleBlock>();
    mic.sender.send(SampleBlock(4800, 0.1f));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    AudioThreadInput in{stop, shared, std::move(mic.receiver), std::move(sys.receiver), true, true};
    std::atomic<std::uint64_t> encoded{0};
    auto fut = std::async(std::launch::async, [in = std::move(in), &encoded]() mutable {
        return run_audio_thread(std::move(in), &encoded);
    });
    // The microphone's five frames go out alone once the wait for the other source ends.
    EXPECT_TRUE(test::wait_until([&] { return encoded.load() >= 5; }, 10s, "the microphone's frames"));
    sys.sender.send(SampleBlock(4800, 0.5f));
    sys.sender.send(SampleBlock(960, 0.2f));
    mic.sender.send(SampleBlock(960, 0.1f));
    EXPECT_TRUE(test::wait_until([&] { return encoded.load() >= 6; }, 10s, "the frame both sources fill"));
    std::this_thread::sleep_for(kNothingMore);
    stop->store(true);
    auto result = fut.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->frames_encoded, 6u);
}

TEST(AudioThread, MuxerWithoutAudioTrackGetsNoBlocks) {
    auto run = run_with(2, true, false, {SampleBlock(1920, 0.3f)}, {}, /*has_audio=*/false);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->frames_encoded, 2u);  // encoded, then dropped by the muxer
    EXPECT_TRUE(run.blocks.empty());
}

}  // namespace
}  // namespace zt
