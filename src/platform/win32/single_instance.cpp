#include "platform/api/single_instance.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/main_window_win32.h"
#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

// "Local\" keeps it per log-on session: each user session may run one copy.
constexpr const wchar_t* kMutexName = L"Local\\ZorvikTavolinSingleInstanceMutex";
constexpr DWORD kIoTimeoutMs = 2000;

// Pipes have no per-session namespace; the session id and the user name make one.
std::wstring pipe_name() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    wchar_t user[257] = {};
    DWORD n = 257;
    if (!GetUserNameW(user, &n)) user[0] = 0;
    return L"\\\\.\\pipe\\ZorvikTavolin-" + std::to_wstring(session) + L"-" + user;
}

// The system releases the mutex when the process ends; the handle is closed early
// only when the lock is dropped (tests claim it more than once per process).
class MutexLock final : public InstanceLock {
public:
    explicit MutexLock(HANDLE h) : mutex_(h) {}
    ~MutexLock() override {
        stop_ = true;
        // Wakes the listener blocked in ConnectNamedPipe.
        if (listener_.joinable()) {
            HANDLE poke =
                CreateFileW(pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (poke != INVALID_HANDLE_VALUE) CloseHandle(poke);
            listener_.join();
        }
        CloseHandle(mutex_);
    }

    Result<> serve(std::function<bool(std::string_view)> on_request) override {
        if (listener_.joinable()) return fail("already serving");
        // The first pipe instance is made here so that a failure is reported, and so
        // that askers find it as soon as this returns.
        HANDLE first = make_pipe();
        if (first == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error("create instance pipe"));
        listener_ = std::thread([this, first, on_request = std::move(on_request)] {
            HANDLE pipe = first;
            while (!stop_ && pipe != INVALID_HANDLE_VALUE) {
                const BOOL connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
                // The next instance exists before this one goes, so an asker never
                // finds the name missing between two requests.
                HANDLE next = stop_ ? INVALID_HANDLE_VALUE : make_pipe();
                if (connected && !stop_) answer(pipe, on_request);
                DisconnectNamedPipe(pipe);
                CloseHandle(pipe);
                pipe = next;
            }
            if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        });
        return {};
    }

private:
    static HANDLE make_pipe() {
        // Remote clients are refused: the request channel is for this machine only.
        return CreateNamedPipeW(pipe_name().c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 2,
                                256, 256, kIoTimeoutMs, nullptr);
    }

    static void answer(HANDLE pipe, const std::function<bool(std::string_view)>& on_request) {
        char buf[256];
        DWORD got = 0;
        if (!ReadFile(pipe, buf, sizeof buf, &got, nullptr) || got == 0) return;
        std::string_view request(buf, got);
        while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.remove_suffix(1);
        const char* reply = on_request(request) ? "ok\n" : "unknown\n";
        DWORD wrote = 0;
        WriteFile(pipe, reply, static_cast<DWORD>(std::strlen(reply)), &wrote, nullptr);
        FlushFileBuffers(pipe);
    }

    HANDLE mutex_;
    std::atomic<bool> stop_{false};
    std::thread listener_;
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

RequestOutcome send_to_running_instance(std::string_view request) {
    const std::string line = std::string(request) + "\n";
    char reply[64];
    DWORD got = 0;
    const BOOL ok = CallNamedPipeW(pipe_name().c_str(), const_cast<char*>(line.data()), static_cast<DWORD>(line.size()),
                                   reply, sizeof reply, &got, kIoTimeoutMs);
    if (!ok || got == 0) {
        // A first instance that is still starting cannot answer yet; its window, if
        // there is one already, can still be brought forward directly.
        if (request == "show") {
            if (HWND w = win32::find_main_window()) {
                win32::bring_forward(w);
                return RequestOutcome::Taken;
            }
        }
        return RequestOutcome::NobodyAnswers;
    }
    return std::string_view(reply, got).starts_with("ok") ? RequestOutcome::Taken : RequestOutcome::NotUnderstood;
}

Result<RequestOutcome> send_starting_instance(std::string_view request, std::chrono::milliseconds patience) {
    if (auto first = send_to_running_instance(request); first != RequestOutcome::NobodyAnswers) return first;
    wchar_t self[MAX_PATH * 2] = {};
    if (!GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)))) {
        return std::unexpected(win32::last_error("find this program"));
    }
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &pi)) {
        return std::unexpected(win32::last_error("start the program"));
    }
    CloseHandle(pi.hThread);
    const auto end = std::chrono::steady_clock::now() + patience;
    RequestOutcome outcome = RequestOutcome::NobodyAnswers;
    // Asks again whenever the started copy has not answered yet; the wait on its handle
    // doubles as the pause between asks and notices an early end.
    while (std::chrono::steady_clock::now() < end) {
        outcome = send_to_running_instance(request);
        if (outcome != RequestOutcome::NobodyAnswers) break;
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
            CloseHandle(pi.hProcess);
            return fail("the started program ended before it answered");
        }
    }
    CloseHandle(pi.hProcess);
    return outcome;
}

}  // namespace zt::platform
