/*
 * Tests how transcript entries become lines of the form "[MM:SS] speaker: text", kept in list
 * order with a newline after each, and how write_transcript creates parent folders, replaces old
 * content and reports a failed folder creation.
 */
#include "stt/transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/temp_dir.h"

namespace zt {
namespace {

TEST(TranscriptFormat, LinePrefixes) {
    // Times are in milliseconds and seconds are truncated: 3725400 ms is 3725 s, that is 62 min 5
    // s, and 59999 ms is still 00:59.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "[00:00] Я: x\n"},       {59999, "[00:59] Я: x\n"},
        {3723000, "[62:03] Я: x\n"}, {3725400, "[62:05] Я: x\n"},
        {4500000, "[75:00] Я: x\n"}, {6000000, "[100:00] Я: x\n"},  // minutes are not wrapped
    };
    for (auto [ms, line] : cases) {
        const std::vector<TranscriptEntry> e{{"Я", "x", ms}};
        EXPECT_EQ(format_transcript(e), line) << ms;
    }
}

TEST(TranscriptFormat, ListOrderKeptAndEveryLineEnded) {
    const std::vector<TranscriptEntry> e{{"Собеседник 2", "позже", 5000}, {"Я", "раньше", 4000}};
    EXPECT_EQ(format_transcript(e), "[00:05] Собеседник 2: позже\n[00:04] Я: раньше\n");
}

TEST(WriteTranscript, CreatesFoldersAndWritesExactBytes) {
    test::TempDir dir;
    const auto path = dir / "a/b/video_2025-03-14_09-05-07_transcript.txt";
    const std::vector<TranscriptEntry> e{{"Я", "Привет", 3725400}};
    ASSERT_TRUE(write_transcript(path, e));
    EXPECT_EQ(test::read_file(path), "[62:05] Я: Привет\n");
    // Empty list: an empty file, replacing the old content.
    ASSERT_TRUE(write_transcript(path, {}));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(test::read_file(path), "");
}

TEST(WriteTranscript, FailsWhenAFileBlocksTheFolder) {
    test::TempDir dir;
    test::write_file(dir / "blocker", "x");
    // "blocker" is a regular file, so the folder path through it cannot be created and the write
    // fails.
    auto r = write_transcript(dir / "blocker/t.txt", std::vector<TranscriptEntry>{{"Я", "x", 0}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "create transcript folder");
}

}  // namespace
}  // namespace zt
