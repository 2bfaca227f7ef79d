#pragma once
// Hands the editor's screen-space shapes to an ImGui draw list.
#include <imgui.h>

#include <span>

#include "editor/canvas_shapes.h"

namespace zt::ui {

void paint_shapes(ImDrawList* draw, std::span<const CanvasShape> shapes);
// Every mark oldest first, then the gesture in progress.
void paint_annotations(ImDrawList* draw, const EditorState& editor, const CanvasTransform& transform);

}  // namespace zt::ui
