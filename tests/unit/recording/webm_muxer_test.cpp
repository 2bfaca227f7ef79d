/*
 * Checks the WebM writer byte for byte: the EBML size encoding, each fixed header element, cluster
 * starts and simple blocks as WebmMuxer writes them to a file, and the timing policy SharedMuxer
 * applies on top of it. Each muxer is built by make_muxer on a BufferedFileWriter in a temporary
 * folder, fed, closed with WebmMuxer::finish, and the file is then read back. Blocks are found by
 * skipping the header, whose length the constants below give. The last test writes to /dev/full to
 * see how write errors surface through the buffer.
 */
#include "recording/webm_muxer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recording/ebml.h"
#include "recording/shared_muxer.h"
#include "support/temp_dir.h"
#include "webm_bytes.h"

namespace zt {
namespace {

using test::hex;
using test::to_hex;

// Reads the whole file as text and copies it into bytes, so a file can be compared with encoder
// output.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::string s = test::read_file(p);
    return {s.begin(), s.end()};
}

// Copies len bytes starting at from; there is no bounds check, so from plus len must stay within
// v.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t len) {
    return {v.begin() + from, v.begin() + from + len};
}

// Opens the file and wraps it in a muxer of the given frame size, with or without an audio track.
// EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void.
WebmMuxer make_muxer(const std::filesystem::path& p, bool has_audio, std::uint32_t w = 1280, std::uint32_t h = 720) {
    auto writer = BufferedFileWriter::create(p);
    EXPECT_TRUE(writer) << writer.error().chain();
    auto m = WebmMuxer::create(std::move(*writer), w, h, has_audio);
    EXPECT_TRUE(m) << m.error().chain();
    return std::move(*m);
}

// Byte length of a file that holds only the header: EBML header (36), segment header (12), info
// (50) and the tracks element, which is 107 with an audio track. The first cluster begins at this
// offset.
constexpr std::size_t kHeaderWithAudio = 36 + 12 + 50 + 107;
// The video-only tracks element is 41 bytes. Its length changes with how many bytes width and
// height take, so the constant is tied to make_muxer's default frame size.
constexpr std::size_t kHeaderVideoOnly1280 = 36 + 12 + 50 + 41;

TEST(Ebml, SizesUseTheSmallestWidthWithoutTheAllOnesValue) {
    struct Case {
        std::uint64_t n;
        const char* bytes;
    };
    // Each case sits at a width boundary. A value whose form in the smaller width would be all
    // ones moves up one width (127, 16383, 2097151). 268435455 goes straight to the eight-byte
    // form, as does 2^40.
    for (auto c : {Case{0, "80"}, Case{4, "84"}, Case{126, "FE"}, Case{127, "40 7F"}, Case{16382, "7F FE"},
                   Case{16383, "20 3F FF"}, Case{2097150, "3F FF FE"}, Case{2097151, "10 1F FF FF"},
                   Case{268435454, "1F FF FF FE"}, Case{268435455, "01 00 00 00 0F FF FF FF"},
                   Case{1ull << 40, "01 00 01 00 00 00 00 00"}}) {
        EXPECT_EQ(to_hex(ebml::size_bytes(c.n)), c.bytes) << c.n;
    }
}

TEST(WebmHeader, ElementsAreByteExact) {
    EXPECT_EQ(to_hex(webm_ebml_header()),
              "1A 45 DF A3 9F 42 86 81 01 42 F7 81 01 42 F2 81 04 42 F3 81 08 42 82 84 77 65 62 6D "
              "42 87 81 04 42 85 81 02");
    EXPECT_EQ(to_hex(webm_segment_header()), "18 53 80 67 01 FF FF FF FF FF FF FF");

    // Info is pinned by its length and three slices; the bytes between them are not checked here.
    auto info = webm_info();
    ASSERT_EQ(info.size(), 50u);
    EXPECT_EQ(to_hex(slice(info, 0, 12)), "15 49 A9 66 AD 2A D7 B1 83 0F 42 40");
    EXPECT_EQ(to_hex(slice(info, 12, 3)), "4D 80 90");
    EXPECT_EQ(to_hex(slice(info, 31, 3)), "57 41 90");
}

TEST(WebmHeader, TracksForBothLayouts) {
    auto with_audio = webm_tracks(1280, 720, true);
    ASSERT_EQ(with_audio.size(), 107u);
    EXPECT_EQ(to_hex(slice(with_audio, 0, 10)), "16 54 AE 6B E6 AE A2 D7 81 01");
    EXPECT_EQ(to_hex(slice(with_audio, 31, 10)), "E0 88 B0 82 05 00 BA 82 02 D0");
    // The audio entry follows the video one and ends with its Audio element.
    EXPECT_EQ(to_hex(slice(with_audio, 41, 2)), "AE C0");
    EXPECT_EQ(to_hex(slice(with_audio, 96, 11)), "E1 89 B5 84 47 3B 80 00 9F 81 01");
    auto opus_head = slice(with_audio, 61, 22);
    EXPECT_EQ(to_hex(opus_head), "63 A2 93 4F 70 75 73 48 65 61 64 01 01 38 01 80 BB 00 00 00 00 00");

    auto video_only = webm_tracks(1920, 1080, false);
    ASSERT_EQ(video_only.size(), 41u);
    EXPECT_EQ(to_hex(slice(video_only, 0, 7)), "16 54 AE 6B A4 AE A2");
    EXPECT_EQ(to_hex(slice(video_only, 31, 10)), "E0 88 B0 82 07 80 BA 82 04 38");
    EXPECT_EQ(to_hex(slice(video_only, 24, 7)), "63 A2 84 81 04 0C 00");

    // Small and large frame sizes use 1 and 4 bytes.
    auto tiny = webm_tracks(2, 2, false);
    // A frame size of 2 fits in one byte per dimension.
    EXPECT_EQ(to_hex(slice(tiny, tiny.size() - 8, 8)), "E0 86 B0 81 02 BA 81 02");
    auto huge = webm_tracks(16777216, 100000, false);
    // 16777216 is 2^24, the smallest value that needs four bytes, while 100000 needs three.
    EXPECT_EQ(to_hex(slice(huge, huge.size() - 13, 13)), "E0 8B B0 84 01 00 00 00 BA 83 01 86 A0");
}

TEST(WebmHeader, ClusterStartCarriesMinimalTimecode) {
    struct Case {
        std::uint64_t ms;
        const char* timecode;
    };
    // The 12 bytes before the timecode are the same for every cluster; only the timecode's width
    // grows. 0 takes one byte, 5000 two, and 65536, just past what two bytes hold, three.
    for (auto c : {Case{0, "E7 81 00"}, Case{5000, "E7 82 13 88"}, Case{65536, "E7 83 01 00 00"}}) {
        EXPECT_EQ(to_hex(webm_cluster_start(c.ms)), std::string("1F 43 B6 75 01 FF FF FF FF FF FF FF ") + c.timecode);
    }
}

TEST(WebmMuxer, NewFileIsExactlyTheHeader) {
    test::TempDir dir;
    auto m = make_muxer(dir / "a.webm", true);
    // Finishing without any block leaves exactly the four header elements in order, with no
    // cluster.
    ASSERT_TRUE(WebmMuxer::finish(std::move(m)));
    auto bytes = file_bytes(dir / "a.webm");
    ASSERT_EQ(bytes.size(), kHeaderWithAudio);
    auto expected = webm_ebml_header();
    for (const auto& part : {webm_segment_header(), webm_info(), webm_tracks(1280, 720, true)})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(bytes, expected);
}

TEST(WebmMuxer, SimpleBlocksAndFinishWriteNothingElse) {
    test::TempDir dir;
    // The muxer has no audio track, yet the audio-track block below is still written. WebmMuxer
    // does not check track numbers; dropping audio is SharedMuxer's job, as a later test shows.
    auto m = make_muxer(dir / "a.webm", false);
    EXPECT_FALSE(m.cluster_open());
    ASSERT_TRUE(m.start_cluster(5000));
    EXPECT_TRUE(m.cluster_open());
    EXPECT_EQ(m.cluster_timecode(), 5000u);
    std::vector<std::uint8_t> two{0xAB, 0xCD};
    ASSERT_TRUE(m.write_simple_block(kVideoTrack, 40, kKeyFrameFlag, two));
    std::vector<std::uint8_t> big(123, 0x11);
    // The -20 ms relative time is written as given. The 123-byte payload plus 4 bytes of block
    // fields makes a body of 127 bytes, which needs the two-byte size form from the size test.
    ASSERT_TRUE(m.write_simple_block(kAudioTrack, -20, kKeyFrameFlag, big));
    ASSERT_TRUE(WebmMuxer::finish(std::move(m)));

    auto bytes = file_bytes(dir / "a.webm");
    std::size_t at = kHeaderVideoOnly1280;
    // 16 is the cluster start with its two-byte timecode, and the first block takes 8 bytes. The
    // second block takes 3 for its ID and size, 4 for its fields, then its 123-byte payload.
    ASSERT_EQ(bytes.size(), at + 16 + 8 + 3 + 4 + 123);
    EXPECT_EQ(to_hex(slice(bytes, at, 16)), "1F 43 B6 75 01 FF FF FF FF FF FF FF E7 82 13 88");
    EXPECT_EQ(to_hex(slice(bytes, at + 16, 8)), "A3 86 81 00 28 80 AB CD");
    EXPECT_EQ(to_hex(slice(bytes, at + 24, 7)), "A3 40 7F 82 FF EC 80");
    EXPECT_EQ(bytes.back(), 0x11);  // the file ends with the last block's payload
}

// Sequences of packets through the shared policy, read back from the file.
TEST(SharedMuxer, ClusterPolicyAcrossBothStreams) {
    // video selects write_video, otherwise write_audio; key is unused for audio because
    // write_audio takes no key flag.
    struct Packet {
        bool video;
        std::uint64_t t;
        bool key;
    };
    // One block as walk_blocks reads it back: cluster start, track (1 video, 2 audio), time
    // relative to the cluster, and flags. Flags are 0x80 for video key frames and always 0x80 for
    // audio.
    struct Expect {
        std::uint64_t cluster_ms;
        int track;
        std::int16_t rel;
        std::uint8_t flags;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Expect> blocks;
    };
    // Together the cases fix the policy. The first packet opens a cluster at its own time. A video
    // key frame opens a new one once 1000 ms have passed since the cluster start, and any packet
    // does once 5000 ms have. Audio relative times may go negative while video ones are held at 0.
    // On each track, a time at or before that track's last block becomes one past it.
    std::vector<Case> cases = {
        {"first packet opens the cluster at its own time", {{true, 730, false}}, {{730, 1, 0, 0x00}}},
        {"key frame 999 ms in stays, at 1000 ms opens",
         {{true, 100, true}, {true, 1099, true}, {true, 1100, true}},
         {{100, 1, 0, 0x80}, {100, 1, 999, 0x80}, {1100, 1, 0, 0x80}}},
        {"non-key frame opens only at 5000 ms",
         {{true, 0, true}, {true, 4999, false}, {true, 5000, false}},
         {{0, 1, 0, 0x80}, {0, 1, 4999, 0x00}, {5000, 1, 0, 0x00}}},
        {"audio opens only at 5000 ms, and its own first cluster",
         {{false, 0, true}, {false, 4980, true}, {false, 5000, true}},
         {{0, 2, 0, 0x80}, {0, 2, 4980, 0x80}, {5000, 2, 0, 0x80}}},
        {"audio behind the cluster goes negative",
         {{true, 40, true}, {false, 20, true}},
         {{40, 1, 0, 0x80}, {40, 2, -20, 0x80}}},
        {"video behind audio's cluster is held at 0, the next one at 1",
         {{false, 0, true}, {false, 5000, true}, {true, 4990, true}, {true, 4995, false}},
         {{0, 2, 0, 0x80}, {5000, 2, 0, 0x80}, {5000, 1, 0, 0x80}, {5000, 1, 1, 0x00}}},
        {"video at or before its last block takes the next millisecond",
         {{true, 100, true}, {true, 100, false}, {true, 100, false}, {true, 101, false}, {true, 110, false}},
         {{100, 1, 0, 0x80}, {100, 1, 1, 0x00}, {100, 1, 2, 0x00}, {100, 1, 3, 0x00}, {100, 1, 10, 0x00}}},
        {"audio too, each track on its own",
         {{false, 0, true}, {false, 0, true}, {true, 0, true}, {false, 20, true}},
         {{0, 2, 0, 0x80}, {0, 2, 1, 0x80}, {0, 1, 0, 0x80}, {0, 2, 20, 0x80}}},
        {"a bumped video key frame still opens its cluster at its own time",
         {{true, 0, true}, {true, 1000, false}, {true, 1000, true}},
         {{0, 1, 0, 0x80}, {0, 1, 1000, 0x00}, {1001, 1, 0, 0x80}}},
        {"audio never opens a cluster for a key reason; video sees audio's cluster",
         {{false, 0, true}, {true, 1500, false}, {false, 2000, true}, {true, 2100, true}},
         {{0, 2, 0, 0x80}, {0, 1, 1500, 0x00}, {0, 2, 2000, 0x80}, {2100, 1, 0, 0x80}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Each case gets a fresh file and a muxer with an audio track, so blocks start at
        // kHeaderWithAudio.
        SharedMuxer shared(make_muxer(dir / "a.webm", true));
        std::vector<std::uint8_t> payload{1, 2, 3};
        for (const auto& p : c.packets) {
            auto r = p.video ? shared.write_video(p.t, p.key, payload) : shared.write_audio(p.t, payload);
            ASSERT_TRUE(r) << r.error().chain();
        }
        // take hands the muxer back so it can be finished; the shared holder keeps nothing
        // afterwards.
        auto m = shared.take();
        ASSERT_TRUE(m && *m);
        ASSERT_TRUE(WebmMuxer::finish(std::move(**m)));
        auto blocks = test::walk_blocks(file_bytes(dir / "a.webm"), kHeaderWithAudio);
        ASSERT_EQ(blocks.size(), c.blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].cluster_ms, c.blocks[i].cluster_ms) << i;
            EXPECT_EQ(blocks[i].track, c.blocks[i].track) << i;
            EXPECT_EQ(blocks[i].relative_ms, c.blocks[i].rel) << i;
            EXPECT_EQ(blocks[i].flags, c.blocks[i].flags) << i;
            EXPECT_EQ(blocks[i].payload_size, 3u) << i;
        }
    }
}

TEST(SharedMuxer, RelativeTimecodeLimits) {
    struct Case {
        std::uint64_t c, t;
        std::int16_t video, audio;
    };
    // Video is clamped to 0..32767 and audio to -32768..32767. From 40000 to 7232 is exactly
    // -32768, from 40000 to 0 would be -40000 and is clamped, and from 32767 to 0 gives -32767
    // unclamped.
    for (auto x : {Case{40, 20, 0, -20}, Case{0, 32766, 32766, 32766}, Case{0, 32767, 32767, 32767},
                   Case{0, 90000, 32767, 32767}, Case{40000, 7232, 0, -32768}, Case{40000, 0, 0, -32768},
                   Case{32767, 0, 0, -32767}}) {
        EXPECT_EQ(video_relative_ms(x.c, x.t), x.video) << x.c << " " << x.t;
        EXPECT_EQ(audio_relative_ms(x.c, x.t), x.audio) << x.c << " " << x.t;
    }
}

TEST(SharedMuxer, AudioIsDroppedWithoutAnAudioTrackAndEverythingAfterTake) {
    test::TempDir dir;
    SharedMuxer shared(make_muxer(dir / "a.webm", false));
    std::vector<std::uint8_t> payload{9};
    // With no audio track, write_audio reports success but writes nothing. The only block is
    // therefore the video one, and its cluster opens at 10, not 0.
    ASSERT_TRUE(shared.write_audio(0, payload));
    ASSERT_TRUE(shared.write_video(10, true, payload));
    auto m = shared.take();
    ASSERT_TRUE(m && *m);
    ASSERT_TRUE(WebmMuxer::finish(std::move(**m)));
    // A holder that writes after the close finds an empty slot and drops silently.
    EXPECT_TRUE(shared.write_video(50, true, payload));
    EXPECT_TRUE(shared.write_audio(60, payload));
    // A second take succeeds but holds no muxer.
    auto again = shared.take();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);

    auto blocks = test::walk_blocks(file_bytes(dir / "a.webm"), kHeaderVideoOnly1280);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].track, 1);
    EXPECT_EQ(blocks[0].cluster_ms, 10u);
}

// /dev/full accepts the open and fails every write with "No space left on device".
TEST(SharedMuxer, FullDiskFailsVideoButNotAudioAndFinishReportsIt) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto m = make_muxer("/dev/full", true);  // the header still fits in the buffer
    SharedMuxer shared(std::move(m));
    std::vector<std::uint8_t> packet(100000, 0x42);
    // A default Result<> holds success, so the loop starts.
    Result<> video;
    int written = 0;
    // written is incremented after the failing call too, so it counts every attempt, including the
    // one that failed.
    for (; written < 10 && video; ++written) video = shared.write_video(written * 50, false, packet);
    ASSERT_FALSE(video);
    EXPECT_EQ(written, 3);  // the third packet no longer fits the 256 KiB buffer
    EXPECT_NE(video.error().chain().find("No space left"), std::string::npos) << video.error().chain();
    // Audio written after the failure still reports success; the error shows again when finish
    // flushes the buffer.
    EXPECT_TRUE(shared.write_audio(200, packet));
    auto taken = shared.take();
    ASSERT_TRUE(taken && *taken);
    EXPECT_FALSE(WebmMuxer::finish(std::move(**taken)));
}

}  // namespace
}  // namespace zt
