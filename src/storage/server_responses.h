#pragma once
// The storage server's JSON answers and the texts built from them.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/time_format.h"

namespace zt {

struct HealthResponse {
    std::string status;
    std::string version;
    std::uint64_t stored_screenshots = 0;
    std::uint64_t stored_videos = 0;
    std::uint64_t total_bytes = 0;
    bool operator==(const HealthResponse&) const = default;
};

struct UploadResponse {
    std::string id;
    std::string kind;  // "screenshot" or "video"; anything else fails to parse
    std::string path;
    std::string url;
    std::uint64_t size_bytes = 0;
    UtcTime created_at{};
    UtcTime expires_at{};
    bool operator==(const UploadResponse&) const = default;
};

// Every field required with its type; unknown fields are ignored.
Result<HealthResponse> parse_health_response(std::string_view json);
Result<UploadResponse> parse_upload_response(std::string_view json);

// "Подключено (v{version}) • скриншотов: {n}, видео: {n}, {megabytes} МБ"
std::string health_connected_text(const HealthResponse& health);

}  // namespace zt
