#pragma once

#include <imgui.h>

namespace zt::ui {

// The slowly drifting cyan and purple glows behind every page; call first in
// the central panel, with its rectangle and ImGui::GetTime().
void paint_background(ImDrawList* draw, ImVec2 min, ImVec2 max, double time_s);

}  // namespace zt::ui
