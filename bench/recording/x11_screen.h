#pragma once
// Benchmark-only X11 helper: a thread that keeps the screen moving, so both
// recorders see the same changing picture.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace zt::bench {

// Paints moving bars and boxes on the root window at 30 Hz until destroyed, each
// paint stamped with its number.
class ScreenAnimator {
public:
    ScreenAnimator(const std::string& display, std::uint32_t width, std::uint32_t height);
    ~ScreenAnimator();
    // Paints so far; paint n carries n in its stamp.
    unsigned paints() const { return paints_.load(); }

    // The stamp: bit i is the block at (kStampX + i × kStampBlock, kStampY), white for 1.
    static constexpr unsigned kStampBits = 16, kStampBlock = 16, kStampX = 200, kStampY = 200;

private:
    std::atomic<unsigned> paints_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An ordinary desktop: a still background and a terminal window in which a line of
// "text" (rows of small blocks) appears once a second, scrolling when the window is
// full, and a block cursor that blinks every 500 ms. Until destroyed.
class DesktopScene {
public:
    DesktopScene(const std::string& display, std::uint32_t width, std::uint32_t height);
    ~DesktopScene();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zt::bench
