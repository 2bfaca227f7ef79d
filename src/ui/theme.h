#pragma once

namespace zt::ui {

// Installs the program's dark style on the current ImGui context.
void apply_theme();

// ImGui has one border colour and width for every frame state. Call right after
// a button or similar widget to give it the hover (cyan) and pressed (cyan,
// 1.2 points) outline the style asks for; idle widgets get the quiet outline.
void outline_last_item();

}  // namespace zt::ui
