/*
 * Turns a toolbar button into the action the application carries out, burning the marks into the
 * screenshot first. Upload and Save need PNG bytes, which flattened_png encodes, while Copy
 * carries the raw flattened RGBA as an Image and Close carries nothing.
 */
#include "editor/editor_action.h"

#include "common/png_encoder.h"
#include "common/logging.h"
#include "editor/flatten.h"

namespace zt {
namespace {

std::optional<std::vector<uint8_t>> flattened_png(const EditorState& state) {
    auto png = encode_png(state.image.width, state.image.height, flatten(state));
    // An encoding failure turns into no action, so the button press does nothing.
    if (!png) {
        // Dropped on purpose: the user sees no message, the log keeps the reason.
        log::warn("Zorvik_Tavolin::editor", "export not encoded", {{"error", png.error().chain()}});
        return std::nullopt;
    }
    return std::move(*png);
}

}  // namespace

std::optional<EditorAction> make_action(EditorButton button, const EditorState& state) {
    switch (button) {
        case EditorButton::Upload:
            if (auto png = flattened_png(state)) return UploadAction{std::move(*png)};
            return std::nullopt;
        case EditorButton::Copy: return CopyAction{Image{state.image.width, state.image.height, flatten(state)}};
        case EditorButton::Save:
            if (auto png = flattened_png(state)) return SaveAction{std::move(*png)};
            return std::nullopt;
        case EditorButton::Close: return CloseAction{};
    }
    // Reached only for a button value outside the four enumerators.
    return std::nullopt;
}

}  // namespace zt
