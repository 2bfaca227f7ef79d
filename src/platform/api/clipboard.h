#pragma once
// The system clipboard. The program stays the owner of what it put there and
// serves it on request until something else takes the clipboard over.
#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"

namespace zt::platform {

// Offered as UTF-8 text. Fails with the context "set clipboard text".
Result<> set_clipboard_text(std::string text);

// Tightly packed RGBA rows, top row first; offered as image/png (and the other
// picture formats the toolkit knows). Fails with the context "set clipboard image".
Result<> set_clipboard_image(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

}  // namespace zt::platform
