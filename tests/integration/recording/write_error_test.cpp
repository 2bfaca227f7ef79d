// Write errors in the middle of a recording (the disk full for a moment): the
// file must stay readable block by block, checked with mkvinfo and ffprobe.
// The fault is real: RLIMIT_FSIZE makes the kernel refuse to grow the file
// (EFBIG), part way through a write when the limit falls inside it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <sstream>

#include "recording/av1_encoder.h"
#include "recording/shared_muxer.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Lets this process grow files only up to `bytes` until dropped.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        rlimit l = saved_;
        l.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &l), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
};

struct Written {
    int track;
    std::uint64_t ms;
    std::size_t size;
    bool operator==(const Written&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Written& w) {
    return o << "{track " << w.track << ", " << w.ms << " ms, " << w.size << " B}";
}

// One real AV1 key frame (with its sequence header) from the encoder.
std::vector<std::uint8_t> key_frame() {
    auto enc = Av1Encoder::create({.width = 64, .height = 64, .fps = 30, .preset = 13, .qp = 27, .threads = 1});
    EXPECT_TRUE(enc);
    if (!enc) return {};
    I420Planes grey{64, 64, std::vector<std::uint8_t>(64 * 64, 100), std::vector<std::uint8_t>(32 * 32, 128),
                    std::vector<std::uint8_t>(32 * 32, 128)};
    EXPECT_TRUE(enc->send_frame(grey, 0));
    EXPECT_TRUE(enc->send_end_of_stream());
    auto r = enc->receive();
    auto* p = std::get_if<Av1Packet>(&r);
    EXPECT_TRUE(p && p->key);
    return p ? p->data : std::vector<std::uint8_t>{};
}

// Payloads the demuxers' parsers take without complaint, of any size: on video
// the key frame and then one AV1 padding OBU (its size a four-byte leb128), on
// audio one 20 ms Opus frame.
std::vector<std::uint8_t> payload(int track, std::size_t size, std::uint64_t seed) {
    static const std::vector<std::uint8_t> key = key_frame();
    std::vector<std::uint8_t> p(size);
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>((seed * 131 + i * 7) >> 1);
    if (track == kVideoTrack) {
        std::copy(key.begin(), key.end(), p.begin());
        const std::size_t body = size - key.size() - 5;
        p[key.size()] = 0x7A;  // type 15 (padding), size field present
        for (std::size_t i = 0; i < 4; ++i)
            p[key.size() + 1 + i] = static_cast<std::uint8_t>(((body >> (7 * i)) & 0x7F) | (i < 3 ? 0x80 : 0));
    } else {
        p[0] = 0xF8;  // CELT full band, 20 ms, mono, one frame
    }
    return p;
}

struct Listed {
    std::vector<Written> blocks;
    std::string err;
};

// mkvinfo's summary, one line per block in file order: track, time, size.
Listed mkvinfo_blocks(const fs::path& file) {
    auto r = test::run_process({{"mkvinfo", "-s", file.string()}, {}, {}}, 60s);
    Listed out{{}, r.err + (r.status == 0 ? "" : "mkvinfo exit status " + std::to_string(r.status.value_or(-1)))};
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        int track = 0;
        unsigned h = 0, m = 0, sec = 0, ns = 0;
        unsigned long long size = 0;
        auto at = line.find(", track ");
        if (at == std::string::npos) continue;
        if (std::sscanf(line.c_str() + at, ", track %d, timestamp %u:%u:%u.%u, size %llu", &track, &h, &m, &sec, &ns,
                        &size) == 6)
            out.blocks.push_back({track, ((h * 60ull + m) * 60 + sec) * 1000 + ns / 1000000, size});
    }
    return out;
}

// ffprobe's demuxer, one line per packet in file order: stream and size. The
// payloads are no pictures, so nothing is decoded to guess stream details.
Listed ffprobe_packets(const fs::path& file) {
    auto r = test::run_process({{"ffprobe", "-v", "error", "-nofind_stream_info", "-show_entries",
                                 "packet=stream_index,size", "-of", "csv=p=0", file.string()},
                                {},
                                {}},
                               60s);
    Listed out{{}, r.err + (r.status == 0 ? "" : "ffprobe exit status " + std::to_string(r.status.value_or(-1)))};
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        int stream = 0;
        unsigned long long size = 0;
        if (std::sscanf(line.c_str(), "%d,%llu", &stream, &size) == 2)
            out.blocks.push_back({stream + 1, 0, static_cast<std::size_t>(size)});
    }
    return out;
}

std::vector<Written> without_times(std::vector<Written> v) {
    for (auto& w : v) w.ms = 0;
    return v;
}

TEST(WriteErrors, FileStaysReadableUpToItsLastWholeBlock) {
    struct Case {
        const char* name;
        std::size_t failing_video;  // bytes of the video packet written while the limit holds
        rlim_t room;                // bytes the file may still grow by then
        bool recovers;              // the limit is lifted before the recording ends
    };
    const Case cases[] = {
        {"a block that needs a flush fails whole, the other track goes on", 200000, 0, true},
        {"a flush that fails part way keeps the rest for later", 200000, 70000, true},
        {"a block larger than the buffer, cut off part way, is taken back", 400000, 300000, true},
        {"the error lasts to the end: the file ends after whole blocks", 200000, 70000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir / "rec.webm";
        auto writer = BufferedFileWriter::create(file);
        ASSERT_TRUE(writer);
        auto created = WebmMuxer::create(std::move(*writer), 640, 360, true);
        ASSERT_TRUE(created);
        SharedMuxer muxer(std::move(*created));
        std::vector<Written> whole;  // what was accepted, in write order
        std::uint64_t t = 0;
        auto video = [&](std::size_t size, bool key) {
            auto r = muxer.write_video(t, key, payload(kVideoTrack, size, t));
            if (r) whole.push_back({1, t, size});
            t += 20;
            return r;
        };
        // Audio errors are dropped per packet, so only the file tells whether it got in.
        auto audio = [&](std::size_t size) {
            EXPECT_TRUE(muxer.write_audio(t, payload(kAudioTrack, size, t)));
            whole.push_back({2, t, size});
            t += 20;
        };
        auto finish = [&] {
            auto taken = muxer.take();
            EXPECT_TRUE(taken && *taken);
            return WebmMuxer::finish(std::move(**taken));
        };

        // About 150 KB in the buffer, nothing on disk yet.
        ASSERT_TRUE(video(60000, true));
        audio(150);
        ASSERT_TRUE(video(90000, false));
        audio(150);
        {
            FileSizeLimit limit(fs::file_size(file) + c.room);
            EXPECT_FALSE(video(c.failing_video, false)) << "the write must fail while the limit holds";
            for (int i = 0; i < 3; ++i) audio(160);  // the other track goes on into the buffer
            if (!c.recovers) {
                EXPECT_FALSE(finish());
            }
        }
        if (c.recovers) {
            ASSERT_TRUE(video(30000, true));
            audio(150);
            ASSERT_TRUE(finish());
        }

        // Every accepted block and nothing else; when the error lasted, the whole
        // blocks that reached the disk, and at least those before the error.
        auto info = mkvinfo_blocks(file);
        auto probe = ffprobe_packets(file);
        if (c.recovers) {
            EXPECT_EQ(info.err, "");
            EXPECT_EQ(probe.err, "");
            EXPECT_EQ(info.blocks, whole);
            EXPECT_EQ(probe.blocks, without_times(whole));
        } else {
            ASSERT_LE(info.blocks.size(), whole.size());
            EXPECT_GE(info.blocks.size(), 2u);
            EXPECT_EQ(info.blocks, std::vector<Written>(whole.begin(), whole.begin() + info.blocks.size()));
            // Both tools stop at the torn tail (mkvinfo with status 1).
            EXPECT_EQ(probe.blocks, without_times(info.blocks)) << probe.err;
        }
    }
}

}  // namespace
}  // namespace zt
