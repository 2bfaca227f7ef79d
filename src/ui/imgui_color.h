/*
 * Conversions from the palette's Rgba to ImGui's two colour types.
 */
#pragma once

#include <imgui.h>

#include "ui/palette.h"

namespace zt::ui {

ImU32 to_imu32(Rgba c);
ImVec4 to_imvec4(Rgba c);

}  // namespace zt::ui
