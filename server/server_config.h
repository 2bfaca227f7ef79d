#pragma once
// Settings of zorvik-storage, read from the environment (the container's .env).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "server/media_kind.h"

namespace zt::server {

// The key the deployment guide shows until the user sets their own.
inline constexpr std::string_view kPlaceholderApiKey = "put-own-api-token-in";
// The address the guide shows while the client has none.
inline constexpr std::string_view kPlaceholderHost = "YOUR_SERVER_IP";

struct ListenAddress {
    std::string host;
    uint16_t port = 0;
    bool operator==(const ListenAddress&) const = default;
};

struct ServerConfig {
    std::string public_base_url;  // without trailing "/"
    std::string api_key;          // trimmed; never logged
    ListenAddress listen{"0.0.0.0", 8080};
    std::filesystem::path data_dir = "/data";
    uint64_t max_screenshot_bytes = 50ull << 20;
    uint64_t max_video_bytes = 2ull << 30;
    std::chrono::seconds screenshot_retention = std::chrono::days(30);
    std::chrono::seconds video_retention = std::chrono::days(3);
    std::chrono::seconds sweep_interval = std::chrono::minutes(10);
    // A client silent this long mid-request is dropped and its partial upload deleted;
    // also the most waiting a slow client can have saved up (see min_transfer_rate).
    std::chrono::seconds read_timeout = std::chrono::seconds(30);
    unsigned worker_threads = 64;
    // Request headers must be complete this long after the connection opens.
    std::chrono::seconds header_timeout = std::chrono::seconds(10);
    // Bodies (uploads and downloads) slower than this on average are cut off.
    uint64_t min_transfer_rate = 16 * 1024;  // bytes per second
    uint64_t max_connections = 512;
    uint64_t max_connections_per_client = 32;  // 0: no cap (behind a proxy all clients share its address)
    uint64_t max_queued_requests = 128;        // complete requests waiting for a worker; more get 503

    uint64_t max_bytes(MediaKind kind) const {
        return kind == MediaKind::Screenshot ? max_screenshot_bytes : max_video_bytes;
    }
    std::chrono::seconds retention(MediaKind kind) const {
        return kind == MediaKind::Screenshot ? screenshot_retention : video_retention;
    }
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads every setting; a missing or unusable required value is an error naming the variable.
Result<ServerConfig> load_server_config(const EnvLookup& env);
// The process environment as an EnvLookup.
EnvLookup process_environment();

// "0.0.0.0:8080", "127.0.0.1:9000", "[::]:8080", ":8080" (all interfaces).
Result<ListenAddress> parse_listen_address(std::string_view text);

}  // namespace zt::server
