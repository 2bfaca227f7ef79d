#pragma once
// Native file dialogs that never block the caller: open one, then poll it once
// per frame until it reports the user's choice.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace zt::platform {

struct FileFilter {
    std::string name;                     // "PNG"
    std::vector<std::string> extensions;  // without the dot: "png"
};

struct SaveDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::string proposed_name;  // "screenshot.png"
    std::optional<std::filesystem::path> folder;
};

struct FolderDialogOptions {
    std::string title;
    std::optional<std::filesystem::path> folder;  // where it opens
};

// The chosen path, or nothing when the user cancelled.
using DialogChoice = std::optional<std::filesystem::path>;

class PendingDialog {
public:
    struct Shared;
    explicit PendingDialog(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    PendingDialog(PendingDialog&&) noexcept = default;
    PendingDialog& operator=(PendingDialog&&) noexcept;
    PendingDialog(const PendingDialog&) = delete;
    PendingDialog& operator=(const PendingDialog&) = delete;
    // Closes the dialog if it is still open; its choice is then dropped.
    ~PendingDialog();

    // Nothing while the dialog is open; once it closed, its outcome (every later
    // call returns the same).
    std::optional<Result<DialogChoice>> poll() const;

private:
    void close();
    std::shared_ptr<Shared> shared_;
};

// Each wakes the GUI thread (request_repaint) when the dialog closes.
PendingDialog open_save_dialog(SaveDialogOptions options);
PendingDialog open_folder_dialog(FolderDialogOptions options);

}  // namespace zt::platform
