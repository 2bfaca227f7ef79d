#pragma once

#include <imgui.h>

namespace zt::ui {

inline constexpr float kHeaderLogoSize = 30.0f;

// The animated 30 x 30 point logo of the header. `active` while a recording or
// a transcription runs (green outline, livelier bars).
void paint_header_logo(ImDrawList* draw, ImVec2 top_left, bool active, double time_s);

}  // namespace zt::ui
