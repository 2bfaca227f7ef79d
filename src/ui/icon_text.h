#pragma once

#include <imgui.h>

#include <optional>
#include <string_view>

#include "ui/palette.h"

namespace zt::ui {

// Glyphs are monochrome in the atlas; these signs carry their own colour
// wherever they appear: 🟢 green, 🔴 red.
std::optional<Rgba> glyph_colour(char32_t code_point);

// One line of text in `colour`, with the signs above in their own colour.
void text_with_icons(std::string_view text, Rgba colour);

// Draws one sign with its top-left at `pos`.
// 🟢 and 🔴 come out as solid discs: the fonts that have them draw hatched
// circles (heraldic colour marks), which read as grey at text sizes.
void draw_glyph(ImDrawList* draw, ImFont* font, float size, ImVec2 pos, char32_t code_point, Rgba colour);

}  // namespace zt::ui
