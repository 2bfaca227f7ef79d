#pragma once
// Burns annotations into a copy of the screenshot's pixels, for export.
#include <cstdint>
#include <span>
#include <vector>

#include "common/image.h"
#include "editor/annotation.h"
#include "editor/editor_state.h"

namespace zt {

// RGBA of the image's size with every mark burned in, oldest first. Text and badge digits
// are not rasterised: a text leaves a dot at its anchor, a badge its coloured disc and ring.
std::vector<uint8_t> flatten(const Image& image, std::span<const Annotation> annotations);
std::vector<uint8_t> flatten(const EditorState& state);

}  // namespace zt
