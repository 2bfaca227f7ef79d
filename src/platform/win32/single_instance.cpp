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

    // A later start finds this one's window itself (by its title): nothing to listen on
    // yet, so command-line actions other than "show" do not reach it on Windows.
    Result<> serve(std::function<bool(std::string_view)> /*on_request*/) override { return {}; }

private:
    HANDLE handle_;
};

}  // namespace

Result<InstanceClaim> claim_single_instance() {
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
RequestOutcome send_to_running_instance(std::string_view request) {
    HWND w = win32::find_main_window();
    if (w == nullptr) return RequestOutcome::NobodyAnswers;
    if (request != "show") return RequestOutcome::NotUnderstood;
    win32::bring_forward(w);
    return RequestOutcome::Taken;
}

Result<RequestOutcome> send_starting_instance(std::string_view request, std::chrono::milliseconds /*patience*/) {
    const RequestOutcome outcome = send_to_running_instance(request);
    if (outcome == RequestOutcome::NobodyAnswers) return fail("starting the program for an action is not available on Windows yet");
    return outcome;
}

}  // namespace zt::platform
