#pragma once
// Where the editor hands a screenshot for upload. Until the storage client is
// wired in, the picture is only logged and dropped.
#include <cstdint>
#include <vector>

#include "app/app_state.h"

namespace zt {

void start_screenshot_upload(AppState& state, std::vector<std::uint8_t> png);

}  // namespace zt
