/*
 * Logs the screenshot's byte count as a warning and drops it; nothing is uploaded and no message
 * is sent back.
 */
#include "app/upload_stub.h"

#include <string>

#include "common/logging.h"

namespace zt {

void start_screenshot_upload(AppState&, std::vector<std::uint8_t> png) {
    log::warn("Zorvik_Tavolin::app", "Screenshot upload is not available yet; picture dropped",
              {{"bytes", std::to_string(png.size())}});
}

}  // namespace zt
