#include "app/editor_actions.h"

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>

#include "app/upload_flow.h"
#include "common/png_encoder.h"
#include "editor/flatten.h"
#include "common/logging.h"
#include "platform/api/clipboard.h"
#include "platform/api/main_window.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::editor";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Writes the bytes as they are, over whatever the file held.
Result<> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return std::unexpected(errno_error(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int write_errno = errno;
    if (std::fclose(f) != 0 && written) return std::unexpected(errno_error(errno));
    if (!written) return std::unexpected(errno_error(write_errno));
    return {};
}

void save(AppState& state, SaveAction action) {
    // One dialog at a time: a second press while it is open changes nothing.
    if (state.save_dialog) return;
    platform::SaveDialogOptions options;
    options.title = std::string(kSaveDialogTitle);
    options.filters = {{"PNG", {"png"}}};
    options.proposed_name = "screenshot.png";
    PendingSave pending{platform::open_save_dialog(std::move(options)), std::move(action.png), state.editor_serial};
    if (state.editor) {
        pending.image_revision = state.editor->image_revision;
        pending.annotations = state.editor->annotations;
    }
    state.save_dialog = std::move(pending);
}

// Brings the pending picture up to what the dialog's editor shows now, if that editor
// is still open and something changed since the picture was made.
void bring_up_to_date(PendingSave& pending, const AppState& state) {
    if (!state.editor || state.editor_serial != pending.editor_serial) return;
    const EditorState& editor = *state.editor;
    if (editor.image_revision == pending.image_revision && editor.annotations == pending.annotations) return;
    auto png = encode_png(editor.image.width, editor.image.height, flatten(editor));
    if (!png) {
        log::warn(kTarget, "Screenshot to save not encoded", {{"error", png.error().chain()}});
        pending.outdated = png.error();
        return;
    }
    pending.png = std::move(*png);
    pending.image_revision = editor.image_revision;
    pending.annotations = editor.annotations;
    pending.outdated.reset();
}

void copy(AppState& state, CopyAction action) {
    if (auto r = platform::set_clipboard_image(action.image.width, action.image.height, action.image.rgba); !r) {
        log::warn(kTarget, "Clipboard copy failed", {{"error", r.error().chain()}});
        set_status(state, StatusKind::Error, fmt::format("Ошибка буфера: {}", r.error().message()));
        return;
    }
    set_status(state, StatusKind::Success, "Скриншот скопирован в буфер.");
    close_editor(state);
}

}  // namespace

void open_screenshot(AppState& state, CapturedImage image, std::string_view status) {
    // A dialog still open for the editor replaced here saves its last picture.
    if (state.save_dialog) bring_up_to_date(*state.save_dialog, state);
    state.editor = open_editor(std::move(image));
    ++state.editor_serial;
    state.editor_texture.reset();
    state.page = Page::Editor;
    platform::show_main_window();
    set_status(state, StatusKind::Success, std::string(status));
}

void close_editor(AppState& state) {
    if (state.save_dialog) bring_up_to_date(*state.save_dialog, state);
    state.editor.reset();
    // Closing happens at the end of a frame whose draw list still shows the picture.
    state.retired_texture = std::move(state.editor_texture);
    state.page = Page::Home;
    platform::hide_main_window();
}

void perform_action(AppState& state, EditorAction action) {
    std::visit(Overloaded{
                   [&](UploadAction& a) {
                       set_status(state, StatusKind::Info, "Загрузка скриншота на сервер...");
                       start_screenshot_upload(state, std::move(a.png));
                       close_editor(state);
                   },
                   [&](CopyAction& a) { copy(state, std::move(a)); },
                   [&](SaveAction& a) { save(state, std::move(a)); },
                   [&](CloseAction&) { close_editor(state); },
               },
               action);
}

void poll_save_dialog(AppState& state) {
    if (!state.save_dialog) return;
    auto outcome = state.save_dialog->dialog.poll();
    if (!outcome) return;
    PendingSave pending = std::move(*state.save_dialog);
    state.save_dialog.reset();
    if (!*outcome) {
        log::warn(kTarget, "Save dialog failed", {{"error", outcome->error().chain()}});
        set_status(state, StatusKind::Error, fmt::format("Ошибка сохранения: {}", outcome->error().message()));
        return;
    }
    const platform::DialogChoice& choice = **outcome;
    if (!choice) return;  // cancelled: nothing happens
    // The file holds what the user saw when confirming, marks drawn meanwhile included.
    bring_up_to_date(pending, state);
    if (pending.outdated) {
        set_status(state, StatusKind::Error, fmt::format("Ошибка сохранения: {}", pending.outdated->message()));
        return;
    }
    if (auto r = write_bytes(*choice, pending.png); !r) {
        log::warn(kTarget, "Saving the screenshot failed", {{"error", r.error().chain()}});
        set_status(state, StatusKind::Error, fmt::format("Ошибка сохранения: {}", r.error().message()));
        return;
    }
    set_status(state, StatusKind::Success, fmt::format("Скриншот сохранён: {}", choice->string()));
    // The picture was saved either way; the editor closes only if it is still the
    // one the dialog was opened from.
    if (state.editor && state.editor_serial == pending.editor_serial) close_editor(state);
}

}  // namespace zt
