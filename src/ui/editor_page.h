#pragma once
// The editor page: the open screenshot scaled to fit, its toolbar, and the
// pointer gestures on the picture. Carrying out what the toolbar asks for
// (clipboard, dialog, upload) is left to the caller.
#include <optional>
#include <string_view>

#include "editor/editor_action.h"
#include "editor/editor_state.h"
#include "ui/canvas_texture.h"

namespace zt::ui {

struct EditorPageResult {
    std::optional<EditorAction> action;  // at most one per frame
    bool select_area = false;            // the empty page's button was pressed
};

struct EditorPageInput {
    EditorState* editor = nullptr;  // null: no screenshot open
    // Holds the picture on the GPU; rebuilt when its key is not the editor's
    // image revision + 1. The caller resets it when a new screenshot opens.
    CanvasTexture* texture = nullptr;
    std::string_view server_url;  // named in the upload button's hover text
};

// Draws into the current window. The action comes back after the canvas was
// drawn, so the caller carries it out at the end of the frame.
EditorPageResult show_editor_page(const EditorPageInput& input);

inline constexpr std::string_view kCropHint =
    "Выделите нужную область мышкой на изображении ниже (или переключитесь на инструмент рисования).";

}  // namespace zt::ui
