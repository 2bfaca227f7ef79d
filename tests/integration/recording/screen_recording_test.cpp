// Recordings of a private X screen through the product's screen reader, which leaves
// still pictures out of the file: the file must still last as long as the recording,
// seek to every second and decode; drawing that changes pixels gives frames, drawing
// that repaints the same pixels (the corner overlay every 80 ms) gives none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "../../unit/recording/webm_bytes.h"
#include "media_check.h"
#include "recording/video_thread.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>

namespace zt {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kW = 320, kH = 240, kFps = 30;
constexpr unsigned long kBackground = 0x3060A0;

// Draws on the root window from its own connection every `period` until stopped;
// `paint` gets the count of earlier paints.
class Painter {
public:
    using Paint = std::function<void(Display*, Window, GC, int)>;
    Painter(const std::string& display, std::chrono::milliseconds period, Paint paint) {
        thread_ = std::jthread([this, display, period, paint = std::move(paint)](std::stop_token stop) {
            Display* dpy = XOpenDisplay(display.c_str());
            if (dpy == nullptr) return;
            Window root = DefaultRootWindow(dpy);
            GC gc = XCreateGC(dpy, root, 0, nullptr);
            for (auto next = std::chrono::steady_clock::now(); !stop.stop_requested(); next += period) {
                std::this_thread::sleep_until(next);
                paint(dpy, root, gc, paints_.load());
                XSync(dpy, False);  // drawn before it counts
                ++paints_;
            }
            XFreeGC(dpy, gc);
            XCloseDisplay(dpy);
        });
    }
    void stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }
    int paints() const { return paints_.load(); }

private:
    std::atomic<int> paints_{0};
    std::jthread thread_;
};

void fill(Display* dpy, Window root, GC gc, unsigned long colour, int x, int y, unsigned w, unsigned h) {
    XSetForeground(dpy, gc, colour);
    XFillRectangle(dpy, root, gc, x, y, w, h);
}

struct ScreenRun {
    Result<VideoThreadStats> stats = VideoThreadStats{};
    std::uint64_t during_ms = 0;  // when `during` returned
    std::uint64_t stop_ms = 0;
    std::vector<test::WalkedBlock> blocks;
};

// Records the screen's top-left kW × kH, video only, as the session does: `during`
// runs on this thread as the recording starts, and the recording goes on for `length`
// after it returned.
// `reads`, when given, counts the screen reads that succeeded, notified on each.
ScreenRun record_screen(const std::filesystem::path& out, std::chrono::milliseconds length,
                        const std::function<void()>& during = {}, std::atomic<int>* reads = nullptr) {
    auto writer = BufferedFileWriter::create(out);
    EXPECT_TRUE(writer);
    auto muxer = WebmMuxer::create(std::move(*writer), kW, kH, false);
    SharedMuxer shared(std::move(*muxer));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto started_at = SteadyClock::now();
    VideoThreadInput in{.stop_flag = stop, .muxer = shared};
    in.read = screen_frame_reader(0, 0, kW, kH);
    if (reads != nullptr)
        in.read = [read = std::move(in.read), reads](platform::BgraRows& picture) {
            auto r = read(picture);
            if (r) {
                reads->fetch_add(1);
                reads->notify_all();
            }
            return r;
        };
    in.width = kW;
    in.height = kH;
    in.fps = kFps;
    in.started_at = started_at;
    in.encoder_threads = 2;
    auto video =
        std::async(std::launch::async, [in = std::move(in)]() mutable { return run_video_thread(std::move(in)); });
    ScreenRun run;
    if (during) during();
    run.during_ms = elapsed_ms(started_at, SteadyClock::now());
    std::this_thread::sleep_for(length);
    run.stop_ms = elapsed_ms(started_at, SteadyClock::now());
    stop->store(true);
    run.stats = video.get();
    auto taken = shared.take();
    EXPECT_TRUE(taken && *taken);
    EXPECT_TRUE(WebmMuxer::finish(std::move(**taken)));
    const std::string bytes = test::read_file(out);
    const std::size_t header = 36 + 12 + 50 + webm_tracks(kW, kH, false).size();
    for (const auto& b : test::walk_blocks({bytes.begin(), bytes.end()}, header))
        if (b.track == kVideoTrack) run.blocks.push_back(b);
    return run;
}

// The picture ffmpeg shows at `seconds` after seeking there, as RGB bytes; empty on a failure.
std::string frame_at(const std::filesystem::path& webm, double seconds) {
    auto r = test::run_process({{"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", webm.string(),
                                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}},
                               60s);
    return r.status == 0 ? r.out : std::string();
}

// Mean distance of the decoded pixels in a rectangle from a colour (lossy coding is near, not equal).
double distance(const std::string& rgb, unsigned long colour, int x, int y, int w, int h) {
    double sum = 0;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) {
            const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(row) * kW + col) * 3;
            sum += std::abs(int(p[0]) - int((colour >> 16) & 255)) + std::abs(int(p[1]) - int((colour >> 8) & 255)) +
                   std::abs(int(p[2]) - int(colour & 255));
        }
    return sum / (3.0 * w * h);
}

// What every recording of these tests must be: blocks increasing in time from a key
// frame at the start, key frames at most 2 s apart up to the end, the last block at
// the stop time, and every block decoded by dav1d and ffmpeg.
void expect_honest_file(const std::filesystem::path& file, const ScreenRun& run) {
    ASSERT_TRUE(run.stats) << run.stats.error().chain();
    ASSERT_FALSE(run.blocks.empty());
    EXPECT_EQ(run.blocks.front().flags & kKeyFrameFlag, kKeyFrameFlag);
    std::uint64_t last_key = run.blocks.front().absolute_ms();
    for (std::size_t i = 1; i < run.blocks.size(); ++i) {
        EXPECT_GT(run.blocks[i].absolute_ms(), run.blocks[i - 1].absolute_ms()) << "block " << i;
        if (run.blocks[i].flags & kKeyFrameFlag) {
            EXPECT_LE(run.blocks[i].absolute_ms() - last_key, 2000u) << "block " << i;
            last_key = run.blocks[i].absolute_ms();
        }
    }
    EXPECT_LE(run.blocks.back().absolute_ms() - last_key, 2000u);
    EXPECT_NEAR(double(run.blocks.back().absolute_ms()), double(run.stop_ms), 100.0);
    EXPECT_EQ(run.stats->packets_written, run.blocks.size());

    // ffprobe's view of the video's end: the last packet's time.
    auto probe = test::run_process({{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "packet=pts_time", "-of", "csv=p=0", file.string()}},
                                   60s);
    double last_pts = -1;
    for (std::size_t at = 0; at < probe.out.size();) {
        const auto end = probe.out.find('\n', at);
        last_pts = std::atof(probe.out.substr(at, end - at).c_str());
        at = end == std::string::npos ? probe.out.size() : end + 1;
    }
    EXPECT_NEAR(last_pts, run.stop_ms / 1000.0, 0.1) << probe.out;

    std::string log;
    auto decoded = test::dav1d_frame_count(file, &log);
    ASSERT_TRUE(decoded) << log;
    EXPECT_EQ(static_cast<std::size_t>(*decoded), run.blocks.size()) << log;
    EXPECT_EQ(test::ffmpeg_decode_errors(file), "");
}

class ScreenRecording : public testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new test::Xvfb(640, 480, 24);
        env_ = new test::ScopedEnv("DISPLAY", xvfb_->display());
    }
    static void TearDownTestSuite() {
        delete env_;
        delete xvfb_;
    }
    // Each case starts from a plain background.
    void SetUp() override {
        Painter p(xvfb_->display(), 1ms,
                  [](Display* d, Window r, GC gc, int) { fill(d, r, gc, kBackground, 0, 0, 640, 480); });
        ASSERT_TRUE(test::wait_until([&] { return p.paints() > 0; }, 10s, "the background painted"));
        p.stop();
    }
    static const std::string& display() { return xvfb_->display(); }
    test::TempDir dir_;

private:
    static inline test::Xvfb* xvfb_ = nullptr;
    static inline test::ScopedEnv* env_ = nullptr;
};

// Five seconds of a still screen: a key frame every 2 s and one frame at the stop,
// yet the file lasts five seconds and shows the screen at every second it seeks to.
TEST_F(ScreenRecording, StillScreenGivesFewFramesButTheWholeDurationAndSeeks) {
    auto file = dir_ / "still.webm";
    auto run = record_screen(file, 5s);
    expect_honest_file(file, run);
    // Keys at 0, ~1.9 and ~3.7 s, the closing frame at 5 s.
    EXPECT_LE(run.blocks.size(), 5u);
    EXPECT_GT(run.stats->frames_unchanged, 100u);
    for (int second = 0; second < 5; ++second) {
        SCOPED_TRACE(second);
        const std::string rgb = frame_at(file, second + 0.5);
        ASSERT_EQ(rgb.size(), std::size_t{kW} * kH * 3);
        EXPECT_LT(distance(rgb, kBackground, 0, 0, kW, kH), 8.0);
    }
}

// A 12 × 12 square changing colour in a corner of the area, ten times in 1.5 s, then
// still for 1.5 s: the changes give frames beyond the key frames, and the file shows
// the square's last colour once it stopped changing.
TEST_F(ScreenRecording, ChangesInASmallRectangleGiveFrames) {
    const unsigned long colours[] = {0xF0F0F0, 0xD02020, 0x20D020};
    unsigned long last = 0;
    auto file = dir_ / "small.webm";
    auto run = record_screen(file, 1500ms, [&] {
        Display* dpy = XOpenDisplay(display().c_str());
        ASSERT_NE(dpy, nullptr);
        GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
        for (int n = 0; n < 10; ++n) {
            std::this_thread::sleep_for(150ms);
            last = colours[n % 3];
            fill(dpy, DefaultRootWindow(dpy), gc, last, 300, 220, 12, 12);
            XSync(dpy, False);
        }
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
    });
    expect_honest_file(file, run);
    ASSERT_TRUE(run.stats);
    // Key frames and the closing frame alone make at most three in 3 s.
    EXPECT_GT(run.blocks.size(), 5u);
    for (double at : {run.during_ms / 1000.0 + 0.5, run.stop_ms / 1000.0 - 0.1}) {
        SCOPED_TRACE(at);
        const std::string rgb = frame_at(file, at);
        ASSERT_EQ(rgb.size(), std::size_t{kW} * kH * 3);
        EXPECT_LT(distance(rgb, last, 302, 222, 8, 8), 20.0);
        EXPECT_LT(distance(rgb, kBackground, 0, 0, 280, 200), 8.0);
    }
}

// Repainting the same pixels is drawing, not change: like the corner overlay's 80 ms
// repaints, a square filled again and again with one colour gives no frame of its own.
TEST_F(ScreenRecording, RepaintingTheSamePixelsGivesNoFrames) {
    Painter p(display(), 80ms, [](Display* d, Window r, GC gc, int) { fill(d, r, gc, 0x20C040, 100, 60, 200, 100); });
    ASSERT_TRUE(test::wait_until([&] { return p.paints() >= 2; }, 10s, "two repaints"));
    auto file = dir_ / "repaint.webm";
    auto run = record_screen(file, 4s);
    const int repaints = p.paints();
    p.stop();
    expect_honest_file(file, run);
    ASSERT_TRUE(run.stats);
    EXPECT_GT(repaints, 40);
    // Keys at 0, ~1.9 and ~3.7 s, the closing frame at 4 s.
    EXPECT_LE(run.blocks.size(), 4u);
    const std::string rgb = frame_at(file, 2.5);
    ASSERT_EQ(rgb.size(), std::size_t{kW} * kH * 3);
    EXPECT_LT(distance(rgb, 0x20C040, 110, 70, 180, 80), 8.0);
}

// A picture that changes, stays until the recorder has read the screen once after it
// was drawn, and changes again must be in the file: 48 states, each a number drawn as
// six black or white squares (the rest of the screen still), all decoded in order.
TEST_F(ScreenRecording, EveryPictureTheRecorderReadIsInTheFile) {
    constexpr int kStates = 48, kBits = 6, kSide = 40;
    auto square = [](int bit) { return std::pair{10 + bit * 50, 100}; };
    std::atomic<int> reads{0};
    auto file = dir_ / "states.webm";
    auto run = record_screen(
        file, 300ms,
        [&] {
            Display* dpy = XOpenDisplay(display().c_str());
            ASSERT_NE(dpy, nullptr);
            GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
            for (int n = 0; n < kStates; ++n) {
                // Gray code: one square changes from each state to the next, as small drawing does.
                const int code = n ^ (n >> 1);
                for (int bit = 0; bit < kBits; ++bit) {
                    auto [x, y] = square(bit);
                    fill(dpy, DefaultRootWindow(dpy), gc, (code >> bit) & 1 ? 0xFFFFFF : 0x000000, x, y, kSide, kSide);
                }
                XSync(dpy, False);  // on the screen now
                // Held until a read that began after the drawing has ended.
                const int wanted = reads.load() + 1;
                for (int seen = reads.load(); seen < wanted; seen = reads.load()) reads.wait(seen);
            }
            XFreeGC(dpy, gc);
            XCloseDisplay(dpy);
        },
        &reads);
    expect_honest_file(file, run);

    auto decoded = test::run_process({{"ffmpeg", "-v", "error", "-i", file.string(), "-fps_mode", "passthrough", "-f",
                                       "rawvideo", "-pix_fmt", "rgb24", "-"}},
                                     60s);
    ASSERT_EQ(decoded.status, 0);
    const std::size_t frame_bytes = std::size_t{kW} * kH * 3;
    ASSERT_EQ(decoded.out.size() % frame_bytes, 0u);
    // The states in the order the frames show them, repeats folded.
    std::vector<int> shown;
    for (std::size_t at = 0; at < decoded.out.size(); at += frame_bytes) {
        const std::string rgb = decoded.out.substr(at, frame_bytes);
        int code = 0;
        bool background = false;  // before the first drawing
        for (int bit = 0; bit < kBits; ++bit) {
            auto [x, y] = square(bit);
            if (distance(rgb, 0xFFFFFF, x + 4, y + 4, kSide - 8, kSide - 8) < 40.0)
                code |= 1 << bit;
            else if (distance(rgb, 0x000000, x + 4, y + 4, kSide - 8, kSide - 8) >= 40.0)
                background = true;
        }
        if (background) {
            EXPECT_TRUE(shown.empty()) << "frame " << at / frame_bytes;
            continue;
        }
        int n = code;  // back from Gray code
        for (int shift = 1; shift < kBits; shift <<= 1) n ^= n >> shift;
        if (shown.empty() || shown.back() != n) shown.push_back(n);
    }
    std::vector<int> painted(kStates);
    for (int n = 0; n < kStates; ++n) painted[n] = n;
    EXPECT_EQ(shown, painted);
}

}  // namespace
}  // namespace zt
