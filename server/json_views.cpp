/*
 * Builds the JSON bodies with nlohmann::json, together with the link paths they contain. link_path
 * joins prefix, id and extension, so a Screenshot with id X gives "/s/X.png". The upload answer
 * adds that path to the public base URL to form "url".
 */
#include "server/json_views.h"

#include <nlohmann/json.hpp>

namespace zt::server {

std::string link_path(MediaKind kind, std::string_view id) {
    return std::string(link_prefix(kind)) + std::string(id) + std::string(file_extension(kind));
}

std::string upload_response_json(const StoredItem& item, std::string_view public_base_url) {
    std::string path = link_path(item.kind, item.id);
    // Both times are written as RFC 3339 UTC strings.
    nlohmann::json j = {
        {"id", item.id},
        {"kind", kind_name(item.kind)},
        {"path", path},
        {"url", std::string(public_base_url) + path},
        {"size_bytes", item.size_bytes},
        {"created_at", format_rfc3339_utc(item.created_at)},
        {"expires_at", format_rfc3339_utc(item.expires_at)},
    };
    return j.dump();
}

std::string health_response_json(const StoreStats& stats) {
    nlohmann::json j = {
        {"status", "ok"},
        {"version", ZT_SERVER_VERSION},
        {"stored_screenshots", stats.stored_screenshots},
        {"stored_videos", stats.stored_videos},
        {"total_bytes", stats.total_bytes},
    };
    return j.dump();
}

}  // namespace zt::server
