#pragma once
// Requests to the user's storage server: health check, screenshot and video
// uploads. One client per request, built on the worker thread that sends it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "storage/server_responses.h"

namespace zt {

struct ServerClient {
    std::string base_url;  // trimmed, without trailing "/"
    std::string api_key;   // trimmed; empty means no X-API-Key header
    std::chrono::seconds connect_timeout{5};
    std::chrono::seconds request_timeout{300};  // screenshot upload, in all
    std::chrono::seconds health_timeout{5};
    // A video upload has no overall limit (a big recording on a slow uplink takes
    // as long as it takes); it fails once no byte has moved for this long.
    std::chrono::seconds stall_timeout{30};

    // The HTTP client: one handle, used by one request at a time, so the
    // client moves but does not copy.
    struct CurlHandle;
    struct CurlHandleDeleter {
        void operator()(CurlHandle* h) const;
    };
    std::unique_ptr<CurlHandle, CurlHandleDeleter> http;
};

// Fails with "build HTTP client" when the HTTP library cannot give a handle.
Result<ServerClient> build_client(std::string_view server_url, std::string_view api_key);

Result<HealthResponse> check_health(const ServerClient& client);
Result<UploadResponse> upload_screenshot(const ServerClient& client, std::span<const std::uint8_t> png);
// Streams the file from disk: memory use does not grow with the recording.
Result<UploadResponse> upload_video(const ServerClient& client, const std::filesystem::path& webm);

// White space trimmed at both ends, then every trailing "/" removed.
std::string trim_server_url(std::string_view server_url);
// The path's file name, or "recording.webm" when it has none that is valid UTF-8.
std::string video_upload_file_name(const std::filesystem::path& webm);

}  // namespace zt
