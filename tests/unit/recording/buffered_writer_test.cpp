/*
 * Tests BufferedFileWriter end to end against real files in a temporary folder. Small writes stay
 * in memory, a write that would overflow the free space flushes the buffer first, and a chunk at
 * least as large as the buffer goes straight to the file. Destroying the writer without close
 * still flushes, and a missing folder fails at create. On a full device the error shows up on
 * flush and close, and the writer keeps the bytes it could not write.
 */
#include "recording/buffered_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/temp_dir.h"

namespace zt {
namespace {

// Cases give their sizes relative to the real capacity, so they keep their meaning if the capacity
// changes.
constexpr std::size_t kCap = BufferedFileWriter::kCapacity;

// Each case writes chunks in order and then checks what reached the file
// before any explicit flush, and what is still held in the buffer.
TEST(BufferedFileWriter, WriteCases) {
    struct Case {
        const char* name;
        std::vector<std::size_t> writes;
        // File size read before close, so it counts only what the writer flushed on its own.
        std::size_t on_disk;
        std::size_t buffered;
    };
    for (const auto& c : std::vector<Case>{
             {"small writes stay in the buffer", {10, 20}, 0, 30},
             {"exactly filling the buffer still copies", {kCap - 10, 10}, 0, kCap},
             {"a write past the free space flushes first", {200000, 100000}, 200000, 100000},
             {"a write as large as the buffer goes straight to the file", {10, kCap}, 10 + kCap, 0},
             {"a larger one too, after the flush", {kCap + 5}, kCap + 5, 0},
         }) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto w = BufferedFileWriter::create(dir / "f");
        ASSERT_TRUE(w);
        std::vector<std::uint8_t> expected;
        for (std::size_t n : c.writes) {
            std::vector<std::uint8_t> chunk(n);
            // Each byte is its offset in the whole stream modulo 256, so a chunk that is dropped,
            // repeated or reordered fails the final comparison.
            for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<std::uint8_t>(expected.size() + i);
            ASSERT_TRUE(w->write(chunk));
            expected.insert(expected.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(std::filesystem::file_size(dir / "f"), c.on_disk);
        EXPECT_EQ(w->buffered(), c.buffered);
        ASSERT_TRUE(w->close());
        std::string got = test::read_file(dir / "f");
        EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), expected);
    }
}

TEST(BufferedFileWriter, DropFlushesAndCreateReportsMissingFolder) {
    test::TempDir dir;
    {
        auto w = BufferedFileWriter::create(dir / "f");
        ASSERT_TRUE(w);
        std::vector<std::uint8_t> b{1, 2, 3};
        ASSERT_TRUE(w->write(b));
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "f"), 3u);

    auto missing = BufferedFileWriter::create(dir / "no" / "f");
    ASSERT_FALSE(missing);
    // Compared as text, so this depends on the platform's error wording.
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(BufferedFileWriter, FullDiskErrorsSurfaceOnFlushAndClose) {
    // /dev/full opens normally but every write to it fails with ENOSPC.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto w = BufferedFileWriter::create("/dev/full");
    ASSERT_TRUE(w);
    std::vector<std::uint8_t> b(100, 7);
    ASSERT_TRUE(w->write(b));
    auto r = w->flush();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No space left on device");
    EXPECT_EQ(w->buffered(), 100u);  // nothing reached the file, nothing is lost from the stream
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(w->write(std::vector<std::uint8_t>(kCap)));  // closed: nothing more is written
}

}  // namespace
}  // namespace zt
