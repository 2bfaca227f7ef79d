/*
 * Maps MediaKind to and from its exact lowercase text; any other text gives no value.
 */
#include "app/config_types.h"

namespace zt {

std::string_view to_string(MediaKind v) { return v == MediaKind::Video ? "video" : "screenshot"; }

std::optional<MediaKind> media_kind_from(std::string_view s) {
    if (s == "screenshot") return MediaKind::Screenshot;
    if (s == "video") return MediaKind::Video;
    return std::nullopt;
}

}  // namespace zt
