#pragma once
// The pieces of running recordings and transcription runs that the frame loop
// reads each frame. The recording control fills these records with the rest of
// their handles; the frame loop relies only on what is declared here.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zt {

// Written by the capture threads, 0..1000.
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

struct RecordingSession {
    std::shared_ptr<LevelMeters> levels = std::make_shared<LevelMeters>();
};

struct TranscriptionSession {
    std::shared_ptr<LevelMeters> levels = std::make_shared<LevelMeters>();
    std::shared_ptr<CaptureErrorSlot> mic_error = std::make_shared<CaptureErrorSlot>();
    std::shared_ptr<CaptureErrorSlot> sys_error = std::make_shared<CaptureErrorSlot>();
};

struct LiveLine {
    std::string speaker;
    std::string text;
    std::int64_t start_ms = 0;
};

// The shared cells of the latest live transcription run; each run brings its own.
struct LiveTranscriptionSlots {
    std::mutex mutex;
    std::vector<LiveLine> entries;
    std::string stream_info = "Готов к работе";
    std::string activity = "Ожидание...";
    std::string partial;
    bool ready = false;
};

}  // namespace zt
