#pragma once
// What worker threads send back when they finish: one message each, no repaint
// request (the periodic frame picks it up).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "common/channel.h"
#include "common/error.h"
#include "storage/server_responses.h"
#include "stt/benchmark.h"

namespace zt {

struct ScreenshotUploaded {
    Result<UploadResponse> result;
};
struct VideoUploaded {
    std::filesystem::path path;
    // The transcript of the run the video came from, taken when the upload
    // started: a run begun while the upload travels must not lend it its own.
    std::optional<std::filesystem::path> transcript_path;
    Result<UploadResponse> result;
};
// The connected text (already worded for the user) or the error text.
struct HealthChecked {
    std::expected<std::string, std::string> result;
};
// The status text and flag, and the record the settings page shows until the next test.
struct BenchmarkFinished {
    std::string text;
    bool success = false;
    BenchmarkResult result{};
};

using WorkerMessage = std::variant<ScreenshotUploaded, VideoUploaded, HealthChecked, BenchmarkFinished>;
using WorkerSender = Sender<WorkerMessage>;
using WorkerReceiver = Receiver<WorkerMessage>;

}  // namespace zt
