#include "recording/av1_encoder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/logging.h"
#include "recording/svt_log_route.h"

namespace zt {
namespace {

I420Planes picture(std::uint32_t w, std::uint32_t h, int n) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = static_cast<std::uint8_t>(i / 4 + n * 9);
        rgba[i + 1] = static_cast<std::uint8_t>((i / 4) % w * 3);
    }
    I420Planes p;
    rgba_to_i420(rgba, w, h, p);
    return p;
}

Av1EncoderSettings small(std::uint32_t w, std::uint32_t h, std::uint32_t fps = 5) {
    Av1EncoderSettings s;
    s.width = w;
    s.height = h;
    s.fps = fps;
    s.threads = 1;
    return s;
}

TEST(Av1Encoder, SizeLimitIsNamedInTheError) {
    struct Case {
        std::uint32_t w, h;
        bool ok;
    };
    for (auto c :
         {Case{2, 2, false}, Case{62, 64, false}, Case{64, 62, false}, Case{64, 64, true}, Case{66, 70, true}}) {
        auto enc = Av1Encoder::create(small(c.w, c.h));
        EXPECT_EQ(enc.has_value(), c.ok) << c.w << "x" << c.h;
        if (!enc) {
            EXPECT_NE(enc.error().chain().find("minimum of 64x64"), std::string::npos) << enc.error().chain();
            EXPECT_NE(enc.error().chain().find("svt_av1_enc_set_parameter"), std::string::npos);
        }
    }
}

// SVT prints a banner at every encoder start (and its warnings) with its own stdio;
// none of it may reach our standard error.
TEST(Av1Encoder, LibraryTextStaysOffStandardError) {
    fflush(stderr);
    char path[] = "/tmp/zt-av1-stderr-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    const int saved = dup(2);
    dup2(file, 2);
    {
        auto enc = Av1Encoder::create(small(64, 64));
        EXPECT_TRUE(enc.has_value());
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text(4096, '\0');
    const ssize_t n = pread(file, text.data(), text.size(), 0);
    close(file);
    unlink(path);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(text, "");
}

// The library's text comes back into our log through a reader thread that has an
// owner: it runs while an encoder exists, and is joined when the last one goes, after
// taking every line written (the banner of the encoder that just ended included).
TEST(Av1Encoder, LibraryTextReachesOurLogWhileTheReaderLivesOnlyWithEncoders) {
    setenv("ZORVIK_LOG", "Zorvik_Tavolin::webm=debug", 1);
    ASSERT_TRUE(log::install_logging());
    fflush(stdout);
    char path[] = "/tmp/zt-av1-stdout-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    const int saved = dup(1);
    dup2(file, 1);
    EXPECT_FALSE(svt_log_reader_running());
    {
        auto first = Av1Encoder::create(small(64, 64));
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(svt_log_reader_running());
        {
            auto second = Av1Encoder::create(small(64, 64));
            ASSERT_TRUE(second.has_value());
        }
        EXPECT_TRUE(svt_log_reader_running()) << "one encoder is still there";
    }
    EXPECT_FALSE(svt_log_reader_running());
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text(65536, '\0');
    const ssize_t n = pread(file, text.data(), text.size(), 0);
    close(file);
    unlink(path);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::size_t banners = 0;
    for (std::size_t at = 0; (at = text.find("SVT-AV1 Encoder Lib", at)) != std::string::npos; ++at) ++banners;
    EXPECT_EQ(banners, 2u) << text;
    EXPECT_NE(text.find("Zorvik_Tavolin::webm: SVT-AV1 says="), std::string::npos) << text;
}

// Low delay: one shown frame per packet, in input order, each carrying its input
// index; a key frame every 2 x fps frames; end of stream gives every packet back.
TEST(Av1Encoder, PacketsCarryIndexAndKeyMarkAndFlushDeliversAll) {
    const std::uint32_t fps = 5;
    auto enc = Av1Encoder::create(small(64, 64, fps));
    ASSERT_TRUE(enc) << enc.error().chain();
    std::vector<Av1Packet> packets;
    auto drain = [&] {
        for (;;) {
            auto r = enc->receive();
            if (auto* st = std::get_if<Av1Status>(&r)) return *st;
            packets.push_back(std::move(std::get<Av1Packet>(r)));
        }
    };
    const int frames = 25;
    for (int n = 0; n < frames; ++n) {
        ASSERT_TRUE(enc->send_frame(picture(64, 64, n), n));
        EXPECT_EQ(drain(), Av1Status::NeedMoreInput);
    }
    // A frame of the wrong size is refused and changes nothing.
    EXPECT_FALSE(enc->send_frame(picture(66, 64, 0), frames));
    ASSERT_TRUE(enc->send_end_of_stream());
    EXPECT_EQ(drain(), Av1Status::LimitReached);
    EXPECT_EQ(drain(), Av1Status::LimitReached);
    EXPECT_FALSE(enc->send_frame(picture(64, 64, 0), frames));

    ASSERT_EQ(packets.size(), static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        EXPECT_EQ(packets[n].frame_index, static_cast<std::uint64_t>(n));
        EXPECT_EQ(packets[n].key, n % (2 * fps) == 0) << n;
        EXPECT_FALSE(packets[n].data.empty());
    }
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// SVT waits forever for the end of a stream that never had a frame, and its
// teardown waits for an end of stream; none of these may hang the caller.
TEST(Av1Encoder, StreamsWithoutFramesOrWithoutFlushEndCleanly) {
    struct Case {
        const char* name;
        int frames;
        bool flush;
    };
    for (auto c : {Case{"flushed with no frame", 0, true}, Case{"dropped with no frame", 0, false},
                   Case{"dropped with frames inside, no flush", 3, false}}) {
        SCOPED_TRACE(c.name);
        auto enc = Av1Encoder::create(small(64, 64));
        ASSERT_TRUE(enc);
        for (int n = 0; n < c.frames; ++n) ASSERT_TRUE(enc->send_frame(picture(64, 64, n), n));
        if (c.flush) {
            ASSERT_TRUE(enc->send_end_of_stream());
            auto r = enc->receive();
            ASSERT_TRUE(std::holds_alternative<Av1Status>(r));
            EXPECT_EQ(std::get<Av1Status>(r), Av1Status::LimitReached);
        }
    }  // each encoder is destroyed here
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

using namespace std::chrono_literals;

// Runs `body` in a child process, so that a hang can be killed: true when the
// child ended within `limit` and its expectations held.
bool ends_within(std::chrono::milliseconds limit, const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running after " << limit.count() << " ms";
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stopping a recording must end whatever SVT did. Its teardown waits forever
// on a stream that took neither a frame nor an end of stream.
TEST(Av1Encoder, StopEndsInBoundedTimeWhenTheStreamNeverEnds) {
    struct Case {
        const char* name;
        int frames;
        Av1Faults faults;
    };
    for (const Case& c : {Case{"nothing taken, not even the end of stream", 0, {.refuse_input_after = 0}},
                          Case{"frames taken, end of stream refused", 3, {.refuse_input_after = 3}},
                          Case{"nothing comes out after the last frame", 3, {.lose_end_of_stream = true}}}) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        const bool ended = ends_within(20s, [&] {
            Av1EncoderSettings s = small(64, 64);
            s.flush_stall = 500ms;
            auto enc = Av1Encoder::create(s, c.faults);
            ASSERT_TRUE(enc) << enc.error().chain();
            for (int n = 0; n < c.frames; ++n) ASSERT_TRUE(enc->send_frame(picture(64, 64, n), n));
            if (c.faults.refuse_input_after >= 0) {
                EXPECT_FALSE(enc->send_frame(picture(64, 64, 9), 9));
                EXPECT_FALSE(enc->send_end_of_stream());
                return;
            }
            ASSERT_TRUE(enc->send_end_of_stream());
            int packets = 0;
            for (;;) {
                auto r = enc->receive();
                if (auto* st = std::get_if<Av1Status>(&r)) {
                    EXPECT_EQ(*st, Av1Status::Failure);
                    break;
                }
                ++packets;
            }
            EXPECT_EQ(packets, 3) << "every frame still came out";
            auto again = enc->receive();
            EXPECT_TRUE(std::holds_alternative<Av1Status>(again));
        });  // the encoder is destroyed at the end of the body
        EXPECT_TRUE(ended) << "see the child's failures above";
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

}  // namespace
}  // namespace zt
