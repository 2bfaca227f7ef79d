#pragma once
// Opening and closing the screenshot editor, and carrying out what its toolbar
// asks for: copy, save, upload, close. Frame-loop thread only.
#include <string_view>

#include "app/app_state.h"
#include "common/image.h"
#include "editor/editor_action.h"

namespace zt {

inline constexpr std::string_view kSaveDialogTitle = "Сохранить скриншот";

// Replaces any open editor with a fresh one on `image`, switches to the editor
// page, shows the main window and sets `status` as a success.
void open_screenshot(AppState& state, CapturedImage image, std::string_view status);
// Removes the editor and its texture, selects the home page, hides the main window.
void close_editor(AppState& state);

void perform_action(AppState& state, EditorAction action);

// Follows an open save dialog: writes the file once the user chose a path.
void poll_save_dialog(AppState& state);

}  // namespace zt
