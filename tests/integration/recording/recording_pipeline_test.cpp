#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <future>
#include <thread>

#include "../../unit/recording/webm_bytes.h"
#include "media_check.h"
#include "recording/audio_thread.h"
#include "recording/video_thread.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "synthetic_media.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

std::size_t header_len(std::uint32_t w, std::uint32_t h, bool audio) {
    return 36 + 12 + 50 + webm_tracks(w, h, audio).size();
}

std::vector<test::WalkedBlock> blocks_of(const std::filesystem::path& p, std::size_t header, int track) {
    std::string s = test::read_file(p);
    std::vector<test::WalkedBlock> out;
    for (const auto& b : test::walk_blocks({s.begin(), s.end()}, header))
        if (b.track == track) out.push_back(b);
    return out;
}

struct Recorded {
    Result<VideoThreadStats> video = VideoThreadStats{};
    Result<AudioThreadStats> audio = AudioThreadStats{};
    Result<> finished;
    std::uint64_t grabs = 0;
};

// Records in this process the way the session control does: audio and video
// threads on one muxer, a real-time tone feeder, then the fixed stop order.
// `clock_behind` puts the recording's start that far in the future.
Recorded record(const std::filesystem::path& out, std::uint32_t w, std::uint32_t h, std::uint32_t fps,
                std::chrono::milliseconds length, FrameSource grab = {}, std::chrono::milliseconds clock_behind = 0ms) {
    auto writer = BufferedFileWriter::create(out);
    EXPECT_TRUE(writer);
    auto muxer = WebmMuxer::create(std::move(*writer), w, h, true);
    SharedMuxer shared(std::move(*muxer));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto started_at = SteadyClock::now() + clock_behind;
    auto mic = make_channel<SampleBlock>();
    auto sys = make_channel<SampleBlock>();
    Recorded rec;

    std::atomic<bool> feeding{true};
    std::thread feeder([&, tx = mic.sender] {
        std::size_t sent = 0;
        for (auto next = SteadyClock::now(); feeding; next += 10ms) {
            std::this_thread::sleep_until(next);
            tx.send(test::tone_block(440, sent, 480));
            sent += 480;
        }
    });
    auto audio = std::async(std::launch::async,
                            [in = AudioThreadInput{stop, shared, std::move(mic.receiver), std::move(sys.receiver), true,
                                                   false}]() mutable { return run_audio_thread(std::move(in)); });
    if (!grab) grab = [&rec, w, h]() -> Result<Image> { return test::moving_picture(w, h, rec.grabs); };
    VideoThreadInput vin{.stop_flag = stop,
                         .muxer = shared,
                         .read = {},
                         .grab = [&rec, grab]() -> Result<Image> {
                             auto f = grab();
                             if (f) ++rec.grabs;
                             return f;
                         },
                         .width = w,
                         .height = h,
                         .fps = fps,
                         .started_at = started_at,
                         .encoder_threads = 2};
    auto video =
        std::async(std::launch::async, [in = std::move(vin)]() mutable { return run_video_thread(std::move(in)); });

    std::this_thread::sleep_for(length);
    stop->store(true);
    feeding = false;
    feeder.join();
    rec.video = video.get();
    rec.audio = audio.get();
    auto taken = shared.take();
    EXPECT_TRUE(taken && *taken);
    rec.finished = WebmMuxer::finish(std::move(**taken));
    return rec;
}

TEST(RecordingPipeline, FiveSecondsAt720pDecodeWithIndependentTools) {
    test::TempDir dir;
    auto file = dir / "video.webm";
    auto rec = record(file, 1280, 720, 20, 5s);
    ASSERT_TRUE(rec.video) << rec.video.error().chain();
    ASSERT_TRUE(rec.audio) << rec.audio.error().chain();
    ASSERT_TRUE(rec.finished) << rec.finished.error().chain();

    // Every grabbed frame was sent and written, even those still in the encoder at the stop.
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer slows picture making and conversion several times over;
    // the rate itself is checked in the other builds.
    EXPECT_GT(rec.grabs, 10u);
#else
    EXPECT_GT(rec.grabs, 40u);
#endif
    EXPECT_EQ(rec.video->frames_sent, rec.grabs);
    EXPECT_EQ(rec.video->packets_written, rec.grabs);

    EXPECT_EQ(test::probe_streams(file), (std::vector<std::string>{"video,av1", "audio,opus"}));
    std::string log;
    auto decoded = test::dav1d_frame_count(file, &log);
    ASSERT_TRUE(decoded) << log;
    EXPECT_EQ(static_cast<std::uint64_t>(*decoded), rec.grabs) << log;
    EXPECT_EQ(test::ffmpeg_decode_errors(file), "");

    auto samples = test::decode_audio(file);
    // 20 ms per frame; about five seconds of tone.
    EXPECT_NEAR(double(samples.size()) / 48000.0, rec.audio->frames_encoded * 0.02, 0.05);
    EXPECT_GT(rec.audio->frames_encoded, 200u);
    ASSERT_GT(samples.size(), 96000u);
    EXPECT_EQ(test::dominant_frequency(samples, 48000, 48000), 440.0);

    auto info = test::mkvinfo(file);
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("V_AV1"), std::string::npos);
    EXPECT_NE(info->find("A_OPUS"), std::string::npos);

    // Video blocks carry grab times: increasing, 50 ms apart on average, within the recording.
    auto video = blocks_of(file, header_len(1280, 720, true), 1);
    ASSERT_EQ(video.size(), rec.grabs);
    EXPECT_EQ(video.front().flags, 0x80);
    for (std::size_t i = 1; i < video.size(); ++i) EXPECT_GT(video[i].absolute_ms(), video[i - 1].absolute_ms());
    EXPECT_LT(video.back().absolute_ms(), 5500u);
    // Key frames at least every 2 s (40 frames at 20 fps).
    std::size_t since_key = 0;
    for (const auto& b : video) {
        since_key = (b.flags & 0x80) ? 0 : since_key + 1;
        EXPECT_LT(since_key, 40u);
    }
}

// Frames taken back to back can share a millisecond (after a slow first encode,
// say). A start 300 ms ahead of the clock stamps every frame of the first 300 ms
// as 0 ms, which makes that case happen on every run instead of now and then.
TEST(RecordingPipeline, FramesInOneMillisecondStillGetIncreasingTimes) {
    test::TempDir dir;
    auto file = dir / "burst.webm";
    auto rec = record(file, 320, 240, 30, 800ms, {}, 300ms);
    ASSERT_TRUE(rec.video) << rec.video.error().chain();
    ASSERT_TRUE(rec.finished) << rec.finished.error().chain();

    auto video = blocks_of(file, header_len(320, 240, true), 1);
    ASSERT_EQ(video.size(), rec.grabs);
    ASSERT_GT(video.size(), 8u);
    // The frames stamped 0 take 0, 1, 2, ... ms.
    EXPECT_EQ(video[0].absolute_ms(), 0u);
    EXPECT_EQ(video[1].absolute_ms(), 1u);
    EXPECT_EQ(video[2].absolute_ms(), 2u);
    for (std::size_t i = 1; i < video.size(); ++i)
        EXPECT_GT(video[i].absolute_ms(), video[i - 1].absolute_ms()) << "block " << i;
    auto audio = blocks_of(file, header_len(320, 240, true), 2);
    for (std::size_t i = 1; i < audio.size(); ++i)
        EXPECT_GT(audio[i].absolute_ms(), audio[i - 1].absolute_ms()) << "audio block " << i;

    std::string log;
    auto decoded = test::dav1d_frame_count(file, &log);
    ASSERT_TRUE(decoded) << log;
    EXPECT_EQ(static_cast<std::uint64_t>(*decoded), rec.grabs) << log;
    EXPECT_EQ(log.find("non monotonically increasing"), std::string::npos) << log;
    EXPECT_EQ(test::ffmpeg_decode_errors(file), "");
}

TEST(RecordingPipeline, FailedGrabsLeaveAGapInVideoTime) {
    test::TempDir dir;
    auto file = dir / "gap.webm";
    const auto t0 = SteadyClock::now();
    std::uint64_t n = 0;
    auto rec = record(file, 320, 240, 10, 1500ms, [&]() -> Result<Image> {
        auto ms = elapsed_ms(t0, SteadyClock::now());
        if (ms >= 400 && ms < 900) return fail("grab failed");
        return test::moving_picture(320, 240, n++);
    });
    ASSERT_TRUE(rec.video) << rec.video.error().chain();
    EXPECT_GE(rec.video->grab_failures, 3u);
    auto video = blocks_of(file, header_len(320, 240, true), 1);
    ASSERT_EQ(video.size(), rec.video->frames_sent);
    std::uint64_t widest = 0;
    for (std::size_t i = 1; i < video.size(); ++i)
        widest = std::max(widest, video[i].absolute_ms() - video[i - 1].absolute_ms());
    EXPECT_GE(widest, 400u);
    auto decoded = test::dav1d_frame_count(file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(static_cast<std::uint64_t>(*decoded), video.size());
}

// A stop that comes while the encoder is still being set up (the program ended
// right after the recording started) must still leave a file with a picture.
TEST(RecordingPipeline, StopBeforeTheFirstTickStillLeavesOnePicture) {
    test::TempDir dir;
    auto file = dir / "instant.webm";
    auto rec = record(file, 320, 240, 30, 0ms);
    ASSERT_TRUE(rec.video) << rec.video.error().chain();
    ASSERT_TRUE(rec.finished) << rec.finished.error().chain();
    EXPECT_GE(rec.video->frames_sent, 1u);
    auto decoded = test::dav1d_frame_count(file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(static_cast<std::uint64_t>(*decoded), rec.video->frames_sent);
    EXPECT_EQ(test::ffmpeg_decode_errors(file), "");
}

TEST(RecordingPipeline, NoFrameGrabbedAtAllStillStopsCleanly) {
    test::TempDir dir;
    auto file = dir / "blank.webm";
    auto rec = record(file, 320, 240, 30, 500ms, []() -> Result<Image> { return fail("display gone"); });
    ASSERT_TRUE(rec.video) << rec.video.error().chain();
    EXPECT_EQ(rec.video->frames_sent, 0u);
    EXPECT_GE(rec.video->grab_failures, 10u);
    ASSERT_TRUE(rec.finished);
    EXPECT_TRUE(blocks_of(file, header_len(320, 240, true), 1).empty());
    EXPECT_FALSE(blocks_of(file, header_len(320, 240, true), 2).empty());
}

// /dev/full takes the header into the buffer, then fails every flush.
TEST(RecordingPipeline, FullDiskEndsTheVideoThreadOnlyAndFinishReportsIt) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Noise does not compress, so the buffer fills within the first frames.
    std::uint32_t seed = 1;
    auto rec = record("/dev/full", 640, 360, 20, 2s, [&]() -> Result<Image> {
        Image f{640, 360, std::vector<std::uint8_t>(640 * 360 * 4)};
        for (auto& b : f.rgba) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            b = static_cast<std::uint8_t>(seed);
        }
        return f;
    });
    ASSERT_FALSE(rec.video);
    EXPECT_EQ(rec.video.error().message(), "write video packet");
    EXPECT_NE(rec.video.error().chain().find("No space left on device"), std::string::npos);
    ASSERT_TRUE(rec.audio) << rec.audio.error().chain();  // audio writes fail silently, packet by packet
    EXPECT_GT(rec.audio->frames_encoded, 50u);
    ASSERT_FALSE(rec.finished);
}

std::filesystem::path recorder() { return std::filesystem::path(ZT_RECORDER_PATH); }

TEST(RecordingPipeline, AreaBelowTheEncoderMinimumKeepsHeaderAndAudio) {
    test::TempDir dir;
    auto file = dir / "tiny.webm";
    auto r = test::run_process({{recorder().string(), file.string(), "2", "2", "30", "1"}, {}, {}}, 60s);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("AV1 video encoder thread error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("create AV1 encoder context"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("64x64"), std::string::npos) << r.out;

    const auto header = header_len(2, 2, true);
    EXPECT_TRUE(blocks_of(file, header, 1).empty());
    EXPECT_GT(blocks_of(file, header, 2).size(), 30u);
    auto info = test::mkvinfo(file);
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("V_AV1"), std::string::npos);
    EXPECT_EQ(test::dominant_frequency(test::decode_audio(file), 0, 24000), 440.0);
}

TEST(RecordingPipeline, KilledRecordingStillDecodesUpToItsLastFlushedBlock) {
    test::TempDir dir;
    auto file = dir / "killed.webm";
    test::ChildProcess child({{recorder().string(), file.string(), "1280", "720", "20", "0"}, {}, {}});
    ASSERT_TRUE(child.wait_for_stdout("recording started", 30s));
    // Wait for two flushes of the 256 KiB buffer, so blocks of both streams are on disk.
    const std::uintmax_t two_flushes = 2 * BufferedFileWriter::kCapacity;
    EXPECT_TRUE(test::wait_until(
        [&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) >= two_flushes; }, 60s,
        "two flushed buffers"));
    child.send_signal(SIGKILL);
    child.wait_for(10s);
    ASSERT_GE(std::filesystem::file_size(file), two_flushes);

    EXPECT_EQ(test::probe_streams(file), (std::vector<std::string>{"video,av1", "audio,opus"}));
    auto video = blocks_of(file, header_len(1280, 720, true), 1);
    ASSERT_GT(video.size(), 3u);
    std::string log;
    auto decoded = test::dav1d_frame_count(file, &log);
    ASSERT_TRUE(decoded) << log;
    // The torn tail is not a frame; every whole block before it decodes.
    EXPECT_EQ(static_cast<std::size_t>(*decoded), video.size()) << log;
    auto info = test::mkvinfo(file);
    EXPECT_TRUE(info);
}

}  // namespace
}  // namespace zt
