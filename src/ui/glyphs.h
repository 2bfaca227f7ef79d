#pragma once

#include <imgui.h>

#include <span>

namespace zt::ui {

// Every icon and typographic sign the program's texts use beyond Latin-1 and
// Cyrillic. Add a code point here when a new label uses one: only listed
// glyphs are baked into the font atlas.
std::span<const char32_t> icon_code_points();

// Zero-terminated ImGui range list: Basic Latin, Latin-1, Cyrillic and the
// icons above.
const ImWchar* text_glyph_ranges();

// Zero-terminated ImGui range list of the icons alone, for the fonts merged in
// behind the text font.
const ImWchar* icon_glyph_ranges();

}  // namespace zt::ui
