/*
 * Checks UploadSink, which receives an upload as a series of write calls, checks its leading bytes
 * against the declared MediaKind and its total against a byte limit, and streams accepted bytes
 * into a temporary file inside the given folder. After a successful finish the caller may move
 * temp_path elsewhere and then call release to keep the file. A failure shows up as write or
 * finish returning false and as a reason in failure(), and every later write is refused. In each
 * tested failure case the folder is empty once the sink goes out of scope.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "server/media_kind.h"
#include "server/upload_sink.h"
#include "support/temp_dir.h"

namespace zt::server {
namespace {

namespace fs = std::filesystem;

// Counts every entry directly inside dir, files and folders alike, without recursing. Used to show
// what the sink left behind.
size_t files_in(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// Only the leading bytes decide the type, so the text after each signature is arbitrary body
// filler; kWebm is 4 + 9 = 13 bytes, which the limit cases below rely on.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-and-the-rest";
const std::string kWebm = std::string("\x1a\x45\xdf\xa3", 4) + "webm-body";

TEST(UploadSink, StreamsChunksIntoOneTemporaryFile) {
    test::TempDir dir;
    fs::path kept;
    {
        // The 1000-byte limit is far above kPng's size, so only the type check could refuse here.
        // Offsets 0, 3 and 6 cut the 8-byte signature into 3, 3 and the first 2 bytes of the third
        // chunk.
        UploadSink sink(MediaKind::Screenshot, 1000, dir.path());
        // Split inside the signature: the check must see bytes across chunks.
        for (size_t i = 0; i < kPng.size(); i += 3) ASSERT_TRUE(sink.write(std::string_view(kPng).substr(i, 3)));
        ASSERT_TRUE(sink.finish());
        EXPECT_EQ(sink.size(), kPng.size());
        EXPECT_EQ(test::read_file(sink.temp_path()), kPng);
        kept = dir / "kept.png";
        // Renaming the file out and then calling release leaves the moved file in place when the
        // sink is destroyed, so the folder ends with exactly that one entry.
        fs::rename(sink.temp_path(), kept);
        sink.release();
    }
    EXPECT_EQ(test::read_file(kept), kPng);
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(UploadSink, FailuresLeaveNothingOnDisk) {
    // call_finish picks which call must report the failure: finish for inputs too short to judge
    // until the end (empty, or shorter than the signature), otherwise one of the writes.
    struct Case {
        const char* name;
        MediaKind kind;
        uint64_t limit;
        std::vector<std::string> chunks;
        bool call_finish;
        UploadFailure expected;
    };
    // In the last case the 13-byte first chunk fits the 15-byte limit and passes the type check,
    // so the refusal comes only with the 3-byte second chunk (16 > 15).
    const Case cases[] = {
        {"text as png", MediaKind::Screenshot, 1000, {"hello, this is text"}, false, UploadFailure::WrongType},
        {"png as video", MediaKind::Video, 1000, {kPng}, false, UploadFailure::WrongType},
        {"signature wrong in last byte",
         MediaKind::Screenshot,
         1000,
         {std::string("\x89PNG\r\n\x1a", 7), "X"},
         false,
         UploadFailure::WrongType},
        {"shorter than signature",
         MediaKind::Video,
         1000,
         {std::string("\x1a\x45", 2)},
         true,
         UploadFailure::WrongType},
        {"empty file", MediaKind::Screenshot, 1000, {}, true, UploadFailure::WrongType},
        {"over limit in one chunk", MediaKind::Video, 10, {kWebm}, false, UploadFailure::TooLarge},
        {"over limit after the file was opened",
         MediaKind::Video,
         kWebm.size() + 2,
         {kWebm, "abc"},
         false,
         UploadFailure::TooLarge},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        {
            UploadSink sink(c.kind, c.limit, dir.path());
            bool ok = true;
            // The && short-circuits, so nothing more is written after the first refused chunk; ok
            // then records whether any write was refused.
            for (const auto& chunk : c.chunks) ok = ok && sink.write(chunk);
            if (c.call_finish) {
                EXPECT_FALSE(sink.finish()) << c.name;
            } else {
                EXPECT_FALSE(ok) << c.name;
            }
            ASSERT_TRUE(sink.failure()) << c.name;
            EXPECT_EQ(*sink.failure(), c.expected) << c.name;
            EXPECT_FALSE(sink.write(kWebm)) << c.name << ": writes after a failure must be refused";
        }
        EXPECT_EQ(files_in(dir.path()), 0u) << c.name;
    }
}

// The limit is inclusive: 13 bytes against a limit of 13 pass both write and finish.
TEST(UploadSink, ExactlyAtTheLimitIsAccepted) {
    test::TempDir dir;
    UploadSink sink(MediaKind::Video, kWebm.size(), dir.path());
    EXPECT_TRUE(sink.write(kWebm));
    EXPECT_TRUE(sink.finish());
}

// Constructing a sink on a folder that does not exist reports nothing by itself. The first write
// fails with Storage, and storage_error's chain names the step that failed.
TEST(UploadSink, UnwritableFolderIsAStorageFailure) {
    test::TempDir dir;
    UploadSink sink(MediaKind::Video, 1000, dir / "missing-folder");
    EXPECT_FALSE(sink.write(kWebm));
    ASSERT_TRUE(sink.failure());
    EXPECT_EQ(*sink.failure(), UploadFailure::Storage);
    ASSERT_TRUE(sink.storage_error());
    EXPECT_NE(sink.storage_error()->chain().find("create temporary file"), std::string::npos);
}

}  // namespace
}  // namespace zt::server
