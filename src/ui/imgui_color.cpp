/*
 * Converts palette colours to ImGui's packed and 0..1 float forms.
 */
#include "ui/imgui_color.h"

namespace zt::ui {

ImU32 to_imu32(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

ImVec4 to_imvec4(Rgba c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

}  // namespace zt::ui
