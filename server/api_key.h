#pragma once
#include <string_view>

namespace zt::server {

// Compares a presented key with the configured one in time that depends only on
// the configured key's length, so response timing reveals nothing of its content.
bool api_key_matches(std::string_view presented, std::string_view expected);

}  // namespace zt::server
