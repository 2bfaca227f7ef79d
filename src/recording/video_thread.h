#pragma once
// The video thread of a recording: grab at a fixed rate, convert to 4:2:0,
// encode to AV1, write every packet as a SimpleBlock on track 1. With a reader
// that knows what changed (the screen under X Damage), a tick whose picture equals
// the last one is neither converted nor encoded and writes no block; see FrameGate
// for the frames still sent (first, key frames 2 s apart, one at the stop).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/image.h"
#include "platform/api/screen.h"
#include "recording/av1_encoder.h"
#include "recording/frame_schedule.h"
#include "recording/shared_muxer.h"

namespace zt {

// Grabs the recording rectangle once; the caller binds the rectangle (and the
// display connection) into it. Called on the video thread only.
using FrameSource = std::function<Result<Image>()>;

enum class PixelOrder : std::uint8_t { Rgba, Bgra };
// Brings the reader's picture (width × height, rows top-down) up to the next one,
// points `picture` at it, and says which rows differ from the picture before, nothing
// when none did. The reader owns the picture and reuses it from frame to frame, so a
// grab allocates nothing and the thread converts straight from it. A reader that
// cannot tell reports every row.
using FrameReader = std::function<Result<std::optional<platform::ChangedRows>>(platform::BgraRows& picture)>;

// The product's screen grabber as a frame reader of the rectangle (x, y, width, height):
// one display connection, opened on the video thread at the first frame and again
// after the display went away, reading B G R x rows, only where the screen was drawn on.
FrameReader screen_frame_reader(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);

struct VideoThreadInput {
    std::shared_ptr<std::atomic<bool>> stop_flag;
    SharedMuxer muxer;
    // One of the two: `read` (the screen, a picture the reader keeps) or `grab`.
    FrameReader read{};
    PixelOrder read_order = PixelOrder::Bgra;
    FrameSource grab{};
    // Even and at least 2; the caller rounds the rectangle down.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Already limited to 5..30.
    std::uint32_t fps = 30;
    SteadyClock::time_point started_at{};
    int preset = 13;
    std::uint32_t encoder_threads = default_encoder_threads();
};

// What the thread did, for tests and benchmarks.
struct VideoThreadStats {
    std::uint64_t frames_sent = 0;       // reached the encoder (have a timestamp)
    std::uint64_t frames_unchanged = 0;  // ticks left out: the picture had not changed
    std::uint64_t encoder_restarts = 0;  // fresh encoders for key frames after ticks left out
    std::uint64_t spares_unused = 0;     // encoders made ahead and ended unused: the count sufficed
    std::uint64_t grab_failures = 0;
    std::uint64_t frames_refused = 0;
    std::uint64_t packets_written = 0;
    // Ticks taken a whole interval or more after they were due: the loop fell behind.
    std::uint64_t ticks_late = 0;
    std::uint64_t restart_ms = 0;  // wall time spent restarting the encoder, all restarts
};

// Runs until the stop flag, then flushes the encoder so every sent frame reaches
// the file. An error ends the thread: encoder creation, a refused end of stream
// or a failed muxer write.
Result<VideoThreadStats> run_video_thread(VideoThreadInput input);

// Starts run_video_thread on its own thread; an error is logged there
// ("AV1 video encoder thread error", target Zorvik_Tavolin::webm).
std::jthread spawn_video_thread(VideoThreadInput input);

}  // namespace zt
