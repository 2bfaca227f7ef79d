#include "platform/api/dialogs.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <functional>
#include <mutex>
#include <thread>

#include "platform/api/main_window.h"
#include "platform/win32/win32_text.h"

namespace zt::platform {

struct PendingDialog::Shared {
    std::mutex mutex;
    std::optional<Result<DialogChoice>> outcome;
    DWORD thread_id = 0;  // the dialog's own thread, which owns its window
    bool abandoned = false;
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

// Shows a modal file dialog on its own apartment thread; `setup` fills it in.
PendingDialog open_dialog(const CLSID& clsid, std::function<HRESULT(IFileDialog*)> setup) {
    auto shared = std::make_shared<PendingDialog::Shared>();
    std::thread([shared, clsid, setup = std::move(setup)] {
        {
            std::lock_guard lock(shared->mutex);
            shared->thread_id = GetCurrentThreadId();
            if (shared->abandoned) return finish(*shared, DialogChoice{});
        }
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
        bool abandoned;
        {
            std::lock_guard lock(shared->mutex);
            abandoned = shared->abandoned;
        }
        finish(*shared, abandoned ? Result<DialogChoice>(DialogChoice{}) : std::move(outcome));
    }).detach();  // it ends when the dialog closes; the shared state outlives it
    return PendingDialog(shared);
}

HRESULT set_folder(IFileDialog* dialog, const std::optional<std::filesystem::path>& folder) {
    if (!folder) return S_OK;
    ComPtr<IShellItem> item;
    // A folder that does not exist is no reason to fail: the dialog opens where it likes.
    if (SUCCEEDED(SHCreateItemFromParsingName(folder->c_str(), nullptr, IID_PPV_ARGS(&item.p)))) dialog->SetFolder(item.p);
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

// The dialog's windows belong to its thread; closing them there cancels it.
void PendingDialog::close() {
    if (!shared_ || poll()) return;
    DWORD thread = 0;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->abandoned = true;
        thread = shared_->thread_id;
    }
    if (thread) EnumThreadWindows(thread, close_window, 0);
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
            for (const std::string& ext : f.extensions) pattern += (pattern.empty() ? L"*." : L";*.") + win32::to_utf16(ext);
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
        d->SetTitle(win32::to_utf16(options.title).c_str());
        FILEOPENDIALOGOPTIONS o = 0;
        d->GetOptions(&o);
        d->SetOptions(o | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
        return set_folder(d, options.folder);
    });
}

}  // namespace zt::platform
