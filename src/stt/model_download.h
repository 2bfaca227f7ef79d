#pragma once
// Background download of one catalogue model into the models folder.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "stt/model_catalog.h"

namespace zt {

// Shared between the settings page (reads every frame) and the download thread.
struct DownloadProgress {
    std::atomic<std::uint64_t> downloaded{0};
    std::atomic<std::uint64_t> total{0};  // 0 when the server gives no length
    std::atomic<bool> active{false};
    // Set to end a running download early (program exit); the next start clears it.
    std::atomic<bool> cancel{false};

    std::string status() const;
    void set_status(std::string text);
    // downloaded / total, at most 1; 0 while the total is unknown.
    float fraction() const;

private:
    mutable std::mutex mutex_;
    std::string status_;
};

// Asks a running download to stop and waits up to `limit` for its thread to
// finish; true when none runs any more.
bool cancel_download(DownloadProgress& progress, std::chrono::milliseconds limit);

// Starts the download thread and returns at once; ignored while one runs.
void start_model_download(const std::filesystem::path& models_dir, const ModelInfo& model,
                          std::shared_ptr<DownloadProgress> progress);

// Streams the model into "{file_name}.part" and renames it into place.
Result<std::filesystem::path> download_model(const std::filesystem::path& models_dir, const ModelInfo& model,
                                             DownloadProgress& progress);

// "Not Found" for 404 and so on; empty for codes without a standard phrase.
std::string_view http_reason_phrase(long status);

}  // namespace zt
