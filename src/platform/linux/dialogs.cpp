/*
 * Runs GTK file choosers for save and folder picks on the GTK thread and passes the outcome back
 * to the calling thread through shared, mutex-guarded state. open_dialog posts a task that builds
 * the chooser, connects on_response and shows it. Either the response or the close() teardown
 * stores the outcome once through finish, which then asks for a repaint so the UI polls again. The
 * PendingDialog handle, the posted tasks and the signal's Callback each hold a reference, so the
 * state outlives whichever side ends first.
 */
#include "platform/api/dialogs.h"

#include <functional>
#include <mutex>

#include "common/logging.h"
#include "platform/api/main_window.h"
#include "platform/linux/gtk_thread.h"
#include "platform/linux/gtk_library.h"

namespace zt::platform {

struct PendingDialog::Shared {
    std::mutex mutex;
    // Empty until the first finish, and later outcomes are dropped; a default DialogChoice inside
    // stands for a cancel or a close.
    std::optional<Result<DialogChoice>> outcome;
    // GTK thread only.
    GtkFileChooserNative* dialog = nullptr;
    // Set by close's task so that an open task still waiting in the queue builds no dialog.
    bool abandoned = false;
};

namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::platform::dialogs";

void finish(PendingDialog::Shared& shared, Result<DialogChoice> outcome) {
    {
        std::lock_guard lock(shared.mutex);
        // The first outcome wins, so a close after a response, or a response after a close,
        // changes nothing.
        if (shared.outcome) return;
        shared.outcome.emplace(std::move(outcome));
    }
    request_repaint();
}

// Keeps the shared state alive for as long as the dialog's signal handler is
// connected; deleted by GLib when the handler goes.
struct Callback {
    std::shared_ptr<PendingDialog::Shared> shared;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    // Copied out of the Callback first, so the state stays alive for this whole handler whatever
    // happens to the Callback after the unref.
    const std::shared_ptr<PendingDialog::Shared> shared = static_cast<Callback*>(data)->shared;
    DialogChoice choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Only an accepted response reads a name; any other response, or a null name, leaves the
        // default choice, which is stored as a cancel.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
            choice = std::filesystem::path(name);
            g_free(name);
        }
    }
    // Cleared so that a later close finds nothing to tear down.
    shared->dialog = nullptr;
    g_object_unref(native);  // GObject keeps it alive until the emission ends
    finish(*shared, choice);
}

void set_folder(GtkFileChooser* chooser, const std::optional<std::filesystem::path>& folder) {
    // A missing or empty folder leaves GTK's own starting folder.
    if (folder && !folder->empty()) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
}

PendingDialog open_dialog(std::function<GtkFileChooserNative*()> make) {
    auto shared = std::make_shared<PendingDialog::Shared>();
    // When GTK cannot start, the error becomes the outcome at once and no task is posted, so the
    // first poll returns it.
    if (auto started = gtk::ensure_gtk_thread(); !started) {
        finish(*shared, std::unexpected(std::move(started.error()).context("open file dialog")));
        return PendingDialog(shared);
    }
    gtk::run_on_gtk_thread([shared, make = std::move(make)] {
        if (shared->abandoned) return;
        GtkFileChooserNative* native = make();
        shared->dialog = native;
        // The Callback holds a state reference for as long as the handler stays connected; the
        // destroy notify deletes it when GLib drops the handler.
        g_signal_connect_data(
            native, "response", G_CALLBACK(on_response), new Callback{shared},
            [](gpointer data, GClosure*) { delete static_cast<Callback*>(data); }, GConnectFlags{});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
        log::debug(kLog, "File dialog opened");
    });
    return PendingDialog(shared);
}

}  // namespace

PendingDialog& PendingDialog::operator=(PendingDialog&& other) noexcept {
    if (this != &other) {
        // The dialog this handle was waiting on is closed before it takes over the other handle's
        // state.
        close();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

PendingDialog::~PendingDialog() { close(); }

void PendingDialog::close() {
    // A finished dialog has nothing to tear down and keeps its state, so poll still returns the
    // outcome.
    if (!shared_ || poll()) return;
    gtk::run_on_gtk_thread([shared = shared_] {
        shared->abandoned = true;
        if (GtkFileChooserNative* native = shared->dialog) {
            shared->dialog = nullptr;
            // No response may arrive half-way through the teardown below.
            g_signal_handlers_disconnect_matched(native, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(on_response), nullptr);
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
            g_object_unref(native);
            finish(*shared, DialogChoice{});
        }
    });
    // The posted task's copy keeps the state alive until the teardown runs; after this, poll on
    // this handle returns nullopt.
    shared_.reset();
}

std::optional<Result<DialogChoice>> PendingDialog::poll() const {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    // Returns a copy made under the lock; nullopt means the dialog has not finished yet or the
    // handle has no state.
    return shared_->outcome;
}

PendingDialog open_save_dialog(SaveDialogOptions options) {
    return open_dialog([options = std::move(options)] {
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Сохранить", "_Отмена");
        auto* chooser = GTK_FILE_CHOOSER(native);
        // The chooser itself asks before it replaces an existing file.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        for (const FileFilter& f : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // Each extension becomes a glob pattern: "mp4" gives "*.mp4".
            for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
        set_folder(chooser, options.folder);
        // An empty proposed name leaves the chooser's default name in place.
        if (!options.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, options.proposed_name.c_str());
        return native;
    });
}

PendingDialog open_folder_dialog(FolderDialogOptions options) {
    return open_dialog([options = std::move(options)] {
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Выбрать", "_Отмена");
        set_folder(GTK_FILE_CHOOSER(native), options.folder);
        return native;
    });
}

}  // namespace zt::platform
