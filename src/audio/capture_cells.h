#pragma once
// What the capture threads share with the rest of the program: the two level
// meters and one error slot per source.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zt {

// Written by the capture threads, 0..1000; read by the frame loop and the overlay.
struct LevelMeters {
    std::atomic<std::uint32_t> mic{0};
    std::atomic<std::uint32_t> sys{0};
};

// A capture thread leaves its error here; the frame loop takes it out once.
class CaptureErrorSlot {
public:
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(text_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace zt
