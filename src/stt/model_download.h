#pragma once
// Background download of one catalogue model into the models folder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "common/error.h"
#include "stt/model_catalog.h"

namespace zt {

// Shared between the settings page (reads every frame) and the download thread.
struct DownloadProgress {
    std::atomic<std::uint64_t> downloaded{0};
    std::atomic<std::uint64_t> total{0};  // 0 when the server gives no length
    std::atomic<bool> active{false};

    std::string status() const;
    void set_status(std::string text);
    // downloaded / total, at most 1; 0 while the total is unknown.
    float fraction() const;

private:
    mutable std::mutex mutex_;
    std::string status_;
};

// Starts the download thread and returns it at once; an empty thread while one runs
// (the request is ignored). Stopping the thread (its destructor does) cancels the
// transfer within about a second, leaving only the .part file.
[[nodiscard]] std::jthread start_model_download(const std::filesystem::path& models_dir, const ModelInfo& model,
                                                std::shared_ptr<DownloadProgress> progress);

// Streams the model into "{file_name}.part" and renames it into place; fails with
// "cancelled" once `stop` is requested.
Result<std::filesystem::path> download_model(const std::filesystem::path& models_dir, const ModelInfo& model,
                                             DownloadProgress& progress, std::stop_token stop = {});

// "Not Found" for 404 and so on; empty for codes without a standard phrase.
std::string_view http_reason_phrase(long status);

}  // namespace zt
