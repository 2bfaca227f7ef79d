// The pure rules of session control: frame sizes, frame rates, model presence and
// file names that never overwrite an earlier recording.
#include "app/recording_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

TEST(RecordingRules, FrameSidesAndRates) {
    // Odd sides lose one to become even (1365 gives 1364) and anything under 2 becomes 2. Rates
    // below 5 rise to 5 and rates above 30 fall to 30.
    const std::pair<std::uint32_t, std::uint32_t> sides[] = {{1365, 1364}, {767, 766}, {1920, 1920}, {1, 2},
                                                             {2, 2},       {3, 2},     {0, 2},       {64, 64}};
    for (auto [in, want] : sides) EXPECT_EQ(even_frame_side(in), want) << in;
    const std::pair<std::uint32_t, std::uint32_t> rates[] = {{0, 5}, {4, 5}, {5, 5}, {20, 20}, {30, 30}, {60, 30}};
    for (auto [in, want] : rates) EXPECT_EQ(clamp_record_fps(in), want) << in;
}

TEST(RecordingRules, ModelAvailable) {
    test::TempDir dir;
    // A missing folder and an empty one both report no model.
    EXPECT_FALSE(model_available(dir / "missing", "ggml-small-q5_1.bin"));
    EXPECT_FALSE(model_available(dir.path(), "ggml-small-q5_1.bin"));
    test::write_file(dir / "notes.txt", "x");
    test::write_file(dir / "model.bin.part", "x");
    // Neither a non-.bin file nor a name with .bin followed by another extension counts.
    EXPECT_FALSE(model_available(dir.path(), "ggml-small-q5_1.bin"));
    test::write_file(dir / "ggml-base.bin", "x");  // any .bin counts
    EXPECT_TRUE(model_available(dir.path(), "ggml-small-q5_1.bin"));
    test::TempDir other;
    test::write_file(other / "ggml-small-q5_1.bin", "x");
    // The named file alone is enough in a folder that holds nothing else.
    EXPECT_TRUE(model_available(other.path(), "ggml-small-q5_1.bin"));
}

TEST(RecordingRules, NamesNeverOverwrite) {
    test::TempDir dir;
    const std::string ts = "2025-03-14_09-05-07";
    auto f = recording_files(dir.path(), ts);
    EXPECT_EQ(f.video, dir / "video_2025-03-14_09-05-07.webm");
    EXPECT_EQ(f.transcript, dir / "video_2025-03-14_09-05-07_transcript.txt");

    // A clash on either file moves both to the next stem, so they stay a pair.
    test::write_file(f.video, "");
    auto g = recording_files(dir.path(), ts);
    EXPECT_EQ(g.video, dir / "video_2025-03-14_09-05-07_1.webm");
    EXPECT_EQ(g.transcript, dir / "video_2025-03-14_09-05-07_1_transcript.txt");
    // With stem _1 taken by the video and stem _2 by a lone transcript, the next free pair is _3,
    // because a stem is used only if both of its names are free.
    test::write_file(dir / "video_2025-03-14_09-05-07_2_transcript.txt", "");
    test::write_file(g.video, "");
    auto h = recording_files(dir.path(), ts);
    EXPECT_EQ(h.video, dir / "video_2025-03-14_09-05-07_3.webm");

    // Transcript-only names use their own prefix and are numbered on their own, with the first one
    // unnumbered.
    EXPECT_EQ(transcript_only_file(dir.path(), ts), dir / "transcript_2025-03-14_09-05-07.txt");
    test::write_file(dir / "transcript_2025-03-14_09-05-07.txt", "");
    EXPECT_EQ(transcript_only_file(dir.path(), ts), dir / "transcript_2025-03-14_09-05-07_1.txt");
}

TEST(RecordingRules, ADroppedSessionStopsItsThreadsInsteadOfHanging) {
    auto session = std::make_unique<RecordingSession>();
    // The thread ends only when stop_flag is set, and jthread's destructor joins it. So the reset
    // below returns only if the session sets the flag before its threads are joined.
    session->video_thread = std::jthread([flag = session->stop_flag] {
        while (!flag->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    session.reset();  // returns: the thread saw the flag and ended
}

}  // namespace
}  // namespace zt
