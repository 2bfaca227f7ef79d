#pragma once
// Benchmark-only X11 helpers: an XShm grab of the root window and a thread
// that keeps the screen moving, so both recorders see the same changing picture.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "recording/video_thread.h"

namespace zt::bench {

// Grabs (0, 0, width, height) of the root window as RGBA through shared memory.
class ShmGrabber {
public:
    static std::unique_ptr<ShmGrabber> open(const std::string& display, std::uint32_t width, std::uint32_t height);
    ~ShmGrabber();
    Result<RgbaFrame> grab();

private:
    ShmGrabber() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Paints moving bars and boxes on the root window at 30 Hz until destroyed.
class ScreenAnimator {
public:
    ScreenAnimator(const std::string& display, std::uint32_t width, std::uint32_t height);
    ~ScreenAnimator();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zt::bench
