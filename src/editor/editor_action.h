#pragma once
// What the editor's toolbar asks for in one frame: the exported picture in the form each
// action needs. Carrying it out (clipboard, dialog, upload) belongs to the application.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "common/image.h"
#include "editor/editor_state.h"

namespace zt {

enum class EditorButton { Upload, Copy, Save, Close };

struct UploadAction {
    std::vector<uint8_t> png;
};
struct CopyAction {
    Image image;
};
struct SaveAction {
    std::vector<uint8_t> png;
};
struct CloseAction {};

using EditorAction = std::variant<UploadAction, CopyAction, SaveAction, CloseAction>;

// Nothing when the PNG cannot be encoded: the press is dropped without a message.
std::optional<EditorAction> make_action(EditorButton button, const EditorState& state);

}  // namespace zt
