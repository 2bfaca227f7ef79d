#pragma once
// The JSON bodies the server answers with.
#include <string>

#include "server/store.h"

namespace zt::server {

// {"id","kind","path","url","size_bytes","created_at","expires_at"}
std::string upload_response_json(const StoredItem& item, std::string_view public_base_url);
// {"status","version","stored_screenshots","stored_videos","total_bytes"}
std::string health_response_json(const StoreStats& stats);

// "/s/{id}.png", "/v/{id}.webm"
std::string link_path(MediaKind kind, std::string_view id);

}  // namespace zt::server
