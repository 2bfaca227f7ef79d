#pragma once
// The deployment guide of the settings page: shell commands that install the
// storage server on a Linux VPS, filled in with the user's address and key.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zt {

enum class GuideVariant : std::uint8_t { DebianUbuntu = 0, CentOs = 1, NginxHttps = 2 };

inline constexpr std::string_view kGuidePlaceholderUrl = "http://YOUR_SERVER_IP:8080";
inline constexpr std::string_view kGuidePlaceholderKey = "put-own-api-token-in";

// The address as the commands use it: trimmed, trailing "/" removed, the
// placeholder when blank.
std::string guide_base_url(std::string_view server_url);
// The key as the commands use it: trimmed, the placeholder when blank.
std::string guide_api_key(std::string_view api_key);

// The commands for one variant. A value holding blanks, quotes or line breaks
// inside would change what the commands do once pasted into a shell, so it is
// refused with a text that says which value; the nginx variant uses neither.
Result<std::string> guide_text(GuideVariant variant, std::string_view server_url, std::string_view api_key);

}  // namespace zt
