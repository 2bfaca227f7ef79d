#pragma once
// What worker threads send back when they finish: one message each, no repaint
// request (the periodic frame picks it up).
#include <expected>
#include <string>
#include <variant>

#include "common/channel.h"

namespace zt {

// Filled in by the upload flow; until then an upload reports only its outcome.
struct UploadOutcome {
    std::expected<std::string, std::string> link_or_error;
};

struct ScreenshotUploaded {
    UploadOutcome result;
};
struct VideoUploaded {
    UploadOutcome result;
};
// The connected text (already worded for the user) or the error text.
struct HealthChecked {
    std::expected<std::string, std::string> result;
};
// The speed test's result record joins this message once the speed test exists.
struct BenchmarkFinished {
    std::string text;
    bool success = false;
};

using WorkerMessage = std::variant<ScreenshotUploaded, VideoUploaded, HealthChecked, BenchmarkFinished>;
using WorkerSender = Sender<WorkerMessage>;
using WorkerReceiver = Receiver<WorkerMessage>;

}  // namespace zt
