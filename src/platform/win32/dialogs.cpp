#include "platform/api/dialogs.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <condition_variable>
#include <cwchar>
#include <functional>
#include <mutex>
#include <thread>

#include "common/logging.h"
#include "platform/api/main_window.h"
#include "platform/win32/win32_text.h"

namespace zt::platform {

// Between the owner (PendingDialog) and the dialog's thread, which the owner joins.
struct PendingDialog::Shared {
    std::mutex mutex;
    std::condition_variable ended_cv;
    std::optional<Result<DialogChoice>> outcome;
    DWORD thread_id = 0;    // the dialog's own thread, which owns its window
    HWND window = nullptr;  // the dialog's top-level window, once made
    bool abandoned = false;
    bool ended = false;  // the thread is past its last use of the dialog
    std::thread thread;
};

namespace {

void finish(PendingDialog::Shared& shared, Result<DialogChoice> outcome) {
    {
        std::lock_guard lock(shared.mutex);
        if (shared.outcome) return;
        shared.outcome.emplace(std::move(outcome));
    }
    request_repaint();
}

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

thread_local PendingDialog::Shared* t_dialog = nullptr;
// How long a dropped dialog gets to close before its owner goes on without it.
constexpr std::chrono::seconds kCloseLimit{5};

bool is_dialog_class(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) return LOWORD(reinterpret_cast<ULONG_PTR>(name)) == 0x8002;  // WC_DIALOG's atom
    return name != nullptr && std::wcscmp(name, L"#32770") == 0;
}

// Notes the dialog's window as it is made, on the dialog's thread; one made after the
// owner gave up is closed at once, so the owner never waits for a window it cannot see.
LRESULT CALLBACK watch_dialog_window(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_CREATEWND && t_dialog) {
        const CREATESTRUCTW* cs = reinterpret_cast<CBT_CREATEWNDW*>(lp)->lpcs;
        if (!(cs->style & WS_CHILD) && is_dialog_class(cs->lpszClass)) {
            std::lock_guard lock(t_dialog->mutex);
            if (!t_dialog->window) {
                t_dialog->window = reinterpret_cast<HWND>(wp);
                if (t_dialog->abandoned) PostMessageW(t_dialog->window, WM_CLOSE, 0, 0);
            }
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// The dialog's thread: shows it modally in an apartment of its own, then hands over the choice.
void run_dialog(PendingDialog::Shared& shared, const CLSID& clsid, const std::function<HRESULT(IFileDialog*)>& setup) {
    bool dropped;
    {
        std::lock_guard lock(shared.mutex);
        shared.thread_id = GetCurrentThreadId();
        dropped = shared.abandoned;
    }
    // finish() takes the lock itself.
    if (dropped) return finish(shared, DialogChoice{});
    t_dialog = &shared;
    HHOOK hook = SetWindowsHookExW(WH_CBT, watch_dialog_window, nullptr, GetCurrentThreadId());
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Result<DialogChoice> outcome = DialogChoice{};
    {
        ComPtr<IFileDialog> dialog;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p));
        if (SUCCEEDED(hr)) hr = setup(dialog.p);
        if (SUCCEEDED(hr)) hr = dialog->Show(nullptr);
        if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
            outcome = DialogChoice{};
        } else if (FAILED(hr)) {
            outcome = std::unexpected(win32::hresult_error(hr).context("file dialog"));
        } else {
            ComPtr<IShellItem> item;
            PWSTR path = nullptr;
            hr = dialog->GetResult(&item.p);
            if (SUCCEEDED(hr)) hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
            if (SUCCEEDED(hr) && path) {
                outcome = DialogChoice{std::filesystem::path(path)};
            } else {
                outcome = std::unexpected(win32::hresult_error(hr).context("file dialog result"));
            }
            CoTaskMemFree(path);
        }
    }
    if (SUCCEEDED(co)) CoUninitialize();
    if (hook) UnhookWindowsHookEx(hook);
    t_dialog = nullptr;
    bool abandoned;
    {
        std::lock_guard lock(shared.mutex);
        abandoned = shared.abandoned;
    }
    finish(shared, abandoned ? Result<DialogChoice>(DialogChoice{}) : std::move(outcome));
}

// Shows a modal file dialog on its own apartment thread; `setup` fills it in.
PendingDialog open_dialog(const CLSID& clsid, std::function<HRESULT(IFileDialog*)> setup) {
    auto shared = std::make_shared<PendingDialog::Shared>();
    // The thread shares the state: should its owner ever have to leave it behind, the
    // state lives until the thread is done with it.
    shared->thread = std::thread([s = shared, clsid, setup = std::move(setup)] {
        run_dialog(*s, clsid, setup);
        std::lock_guard lock(s->mutex);
        s->ended = true;
        s->ended_cv.notify_all();
    });
    return PendingDialog(shared);
}

HRESULT set_folder(IFileDialog* dialog, const std::optional<std::filesystem::path>& folder) {
    if (!folder) return S_OK;
    ComPtr<IShellItem> item;
    // A folder that does not exist is no reason to fail: the dialog opens where it likes.
    if (SUCCEEDED(SHCreateItemFromParsingName(folder->c_str(), nullptr, IID_PPV_ARGS(&item.p))))
        dialog->SetFolder(item.p);
    return S_OK;
}

BOOL CALLBACK close_window(HWND w, LPARAM) {
    PostMessageW(w, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

PendingDialog& PendingDialog::operator=(PendingDialog&& other) noexcept {
    if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

PendingDialog::~PendingDialog() { close(); }

// Cancels the dialog if it is open and joins its thread. The dialog's windows belong
// to that thread; closing them there cancels it.
void PendingDialog::close() {
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    if (!shared_->outcome) shared_->abandoned = true;
    const auto limit = std::chrono::steady_clock::now() + kCloseLimit;
    while (!shared_->ended && std::chrono::steady_clock::now() < limit) {
        // Again now and then: a question on top of the dialog (replace the file?) takes
        // a close of its own before the dialog's counts.
        if (shared_->abandoned && shared_->window) EnumThreadWindows(shared_->thread_id, close_window, 0);
        shared_->ended_cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return shared_->ended; });
    }
    const bool ended = shared_->ended;
    lock.unlock();
    if (ended) {
        shared_->thread.join();
    } else {
        // A dialog that would not close must not hang the program's exit: its thread is
        // left to end with the process (it holds the state it uses).
        log::warn("Zorvik_Tavolin::platform", "A file dialog did not close; leaving its thread");
        shared_->thread.detach();
    }
    shared_.reset();
}

std::optional<Result<DialogChoice>> PendingDialog::poll() const {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return shared_->outcome;
}

PendingDialog open_save_dialog(SaveDialogOptions options) {
    return open_dialog(CLSID_FileSaveDialog, [options = std::move(options)](IFileDialog* d) {
        d->SetTitle(win32::to_utf16(options.title).c_str());
        std::vector<std::wstring> names, patterns;
        for (const FileFilter& f : options.filters) {
            std::wstring pattern;
            for (const std::string& ext : f.extensions)
                pattern += (pattern.empty() ? L"*." : L";*.") + win32::to_utf16(ext);
            names.push_back(win32::to_utf16(f.name));
            patterns.push_back(pattern);
        }
        std::vector<COMDLG_FILTERSPEC> specs;
        for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
        if (!specs.empty()) d->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
        // A typed name without an extension gets the first filter's.
        if (!options.filters.empty() && !options.filters[0].extensions.empty()) {
            d->SetDefaultExtension(win32::to_utf16(options.filters[0].extensions[0]).c_str());
        }
        if (!options.proposed_name.empty()) d->SetFileName(win32::to_utf16(options.proposed_name).c_str());
        FILEOPENDIALOGOPTIONS o = 0;
        d->GetOptions(&o);
        d->SetOptions(o | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM);
        return set_folder(d, options.folder);
    });
}

PendingDialog open_folder_dialog(FolderDialogOptions options) {
    return open_dialog(CLSID_FileOpenDialog, [options = std::move(options)](IFileDialog* d) {
        FILEOPENDIALOGOPTIONS o = 0;
        d->GetOptions(&o);
        d->SetOptions(o | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
        // After the options: turning on folder picking may put its own title in place (Wine does).
        d->SetTitle(win32::to_utf16(options.title).c_str());
        return set_folder(d, options.folder);
    });
}

}  // namespace zt::platform
