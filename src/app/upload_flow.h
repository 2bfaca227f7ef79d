#pragma once
// Uploads to the storage server: the starters run on the frame-loop thread and
// hand the request to a worker thread, which sends back exactly one message;
// the handlers turn that message into a clipboard link, a history entry and a
// status line.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"

namespace zt {

void start_screenshot_upload(AppState& state, std::vector<std::uint8_t> png);
void start_video_upload(AppState& state, std::filesystem::path webm);

void handle_screenshot_uploaded(AppState& state, ScreenshotUploaded msg);
void handle_video_uploaded(AppState& state, VideoUploaded msg);

// The success line names the link as copied only when it really went to the clipboard.
std::string screenshot_uploaded_text(std::string_view url, bool link_copied);
std::string video_uploaded_text(std::string_view url, bool link_copied);

}  // namespace zt
