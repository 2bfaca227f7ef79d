#include "platform/api/single_instance.h"

#include <windows.h>

#include "platform/win32/main_window_win32.h"

namespace zt::platform {
namespace {

// "Local\" keeps it per log-on session: each user session may run one copy.
constexpr const wchar_t* kMutexName = L"Local\\ZorvikTavolinSingleInstanceMutex";

// The system releases the mutex when the process ends; the handle is closed early only
// when the lock is dropped (tests claim it more than once per process).
class MutexLock final : public InstanceLock {
public:
    explicit MutexLock(HANDLE h) : handle_(h) {}
    ~MutexLock() override { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

}  // namespace

// A later start finds the first one's window itself (by its title), so the first
// instance never needs to listen: `on_show_request` is not called on Windows.
Result<InstanceClaim> claim_single_instance(std::function<void()> /*on_show_request*/) {
    SetLastError(ERROR_SUCCESS);
    HANDLE h = CreateMutexW(nullptr, FALSE, kMutexName);
    const DWORD err = GetLastError();
    // A failed creation counts as "another copy runs": starting a second one is the
    // worse mistake.
    if (h == nullptr || h == INVALID_HANDLE_VALUE || err == ERROR_ALREADY_EXISTS) {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return InstanceClaim{AlreadyRunning{}};
    }
    return InstanceClaim{std::unique_ptr<InstanceLock>(std::make_unique<MutexLock>(h))};
}

// The first instance may still be starting, without a window yet: nothing to show then.
Result<> ask_running_instance_to_show() {
    if (HWND w = win32::find_main_window()) win32::bring_forward(w);
    return {};
}

}  // namespace zt::platform
