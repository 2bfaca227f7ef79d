#pragma once
// The two kinds of stored media and what the server knows about each.
#include <optional>
#include <string_view>

namespace zt::server {

enum class MediaKind { Screenshot, Video };

// "screenshot" / "video", as in JSON answers and the database.
std::string_view kind_name(MediaKind kind);
std::optional<MediaKind> kind_from_name(std::string_view name);

std::string_view content_type(MediaKind kind);    // image/png, video/webm
std::string_view file_extension(MediaKind kind);  // .png, .webm
std::string_view link_prefix(MediaKind kind);     // /s/, /v/
std::string_view folder_name(MediaKind kind);     // screenshots, videos

// Leading bytes every accepted file starts with: the PNG signature, the EBML header id.
std::string_view magic_bytes(MediaKind kind);

}  // namespace zt::server
