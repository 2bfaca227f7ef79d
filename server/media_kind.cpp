/*
 * Answers each per-kind question with a two-way choice: Screenshot gets its own value, and any
 * other kind gets the Video value. kind_from_name accepts only the two exact lowercase names and
 * gives nullopt for anything else. All results view string literals, so they never dangle.
 */
#include "server/media_kind.h"

using namespace std::string_view_literals;

namespace zt::server {

std::string_view kind_name(MediaKind kind) { return kind == MediaKind::Screenshot ? "screenshot"sv : "video"sv; }

std::optional<MediaKind> kind_from_name(std::string_view name) {
    if (name == "screenshot") return MediaKind::Screenshot;
    if (name == "video") return MediaKind::Video;
    return std::nullopt;
}

std::string_view content_type(MediaKind kind) { return kind == MediaKind::Screenshot ? "image/png"sv : "video/webm"sv; }

std::string_view file_extension(MediaKind kind) { return kind == MediaKind::Screenshot ? ".png"sv : ".webm"sv; }

std::string_view link_prefix(MediaKind kind) { return kind == MediaKind::Screenshot ? "/s/"sv : "/v/"sv; }

std::string_view folder_name(MediaKind kind) { return kind == MediaKind::Screenshot ? "screenshots"sv : "videos"sv; }

std::string_view magic_bytes(MediaKind kind) {
    return kind == MediaKind::Screenshot ? "\x89PNG\r\n\x1a\n"sv : "\x1a\x45\xdf\xa3"sv;
}

}  // namespace zt::server
