// The route through a named pipe that SVT opens by name with fopen. The C runtime
// buffers such a file fully (Windows has no line buffering), so while the reader
// waits it flushes the process's output streams four times a second, SVT's own
// among them, and once more before taking the last bytes.
//
// The pipe takes one client: a child process that inherits SVT_LOG_FILE cannot
// open it, and SVT there prints to standard error as usual.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "recording/svt_log_route.h"

namespace zt {
namespace {

constexpr DWORD kFlushEveryMs = 250;

class PipeChannel final : public SvtLogChannel {
public:
    PipeChannel(HANDLE pipe, HANDLE io_done, HANDLE wake) : pipe_(pipe), io_done_(io_done), wake_(wake) {}
    ~PipeChannel() override {
        if (pending_ && CancelIoEx(pipe_, &io_)) {
            DWORD ignored = 0;
            GetOverlappedResult(pipe_, &io_, &ignored, TRUE);  // the system must be done with buf_
        }
        CloseHandle(pipe_);
        CloseHandle(io_done_);
        CloseHandle(wake_);
    }
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

    std::size_t read(std::span<char> into, bool wait) override {
        while (state_ != State::Ended) {
            if (!pending_) begin_io(static_cast<DWORD>(std::min(into.size(), sizeof buf_)));
            if (state_ == State::Ended) break;
            std::fflush(nullptr);
            const HANDLE handles[2] = {io_done_, wake_};
            const DWORD r = WaitForMultipleObjects(wait ? 2 : 1, handles, FALSE, wait ? kFlushEveryMs : 0);
            if (r == WAIT_TIMEOUT) {
                if (wait) continue;
                return 0;
            }
            if (r != WAIT_OBJECT_0) return 0;  // woken (or the wait failed)
            DWORD n = 0;
            const bool ok = GetOverlappedResult(pipe_, &io_, &n, FALSE);
            const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
            pending_ = false;
            if (state_ == State::Connecting) {
                state_ = ok || err == ERROR_PIPE_CONNECTED ? State::Connected : State::Ended;
                continue;
            }
            if (!ok && err != ERROR_MORE_DATA) {
                state_ = State::Ended;  // SVT's end closed (the process is ending)
                break;
            }
            if (n > 0) {
                std::memcpy(into.data(), buf_, n);
                return n;
            }
        }
        return 0;
    }

    void wake() override { SetEvent(wake_); }

private:
    enum class State { Connecting, Connected, Ended };

    // Waits for SVT to open the pipe, then for its bytes; either may finish at once,
    // and then the event is set all the same.
    void begin_io(DWORD size) {
        std::memset(&io_, 0, sizeof io_);
        io_.hEvent = io_done_;
        const BOOL done =
            state_ == State::Connecting ? ConnectNamedPipe(pipe_, &io_) : ReadFile(pipe_, buf_, size, nullptr, &io_);
        const DWORD err = done ? ERROR_SUCCESS : GetLastError();
        if (done || err == ERROR_IO_PENDING) {
            pending_ = true;
        } else if (state_ == State::Connecting && err == ERROR_PIPE_CONNECTED) {
            state_ = State::Connected;  // SVT opened it between creation and this call
            begin_io(size);
        } else {
            state_ = State::Ended;
        }
    }

    HANDLE pipe_;
    HANDLE io_done_;  // manual reset, for the overlapped connect and reads
    HANDLE wake_;     // auto reset: a wake() stays until a read takes it
    OVERLAPPED io_{};
    bool pending_ = false;
    State state_ = State::Connecting;
    char buf_[1024];  // the system writes here while a read is pending
};

}  // namespace

std::unique_ptr<SvtLogChannel> open_svt_log_channel() {
    // A user's own SVT_LOG_FILE is left alone.
    if (std::getenv("SVT_LOG_FILE") != nullptr) return nullptr;
    const std::string name = fmt::format(R"(\\.\pipe\ZorvikTavolin-svt-log-{})", GetCurrentProcessId());
    const std::wstring wide(name.begin(), name.end());
    // Duplex: fopen(..., "w+") asks for reading too.
    const HANDLE pipe = CreateNamedPipeW(
        wide.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return nullptr;
    const HANDLE io_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (io_done == nullptr || wake == nullptr || _putenv_s("SVT_LOG_FILE", name.c_str()) != 0) {
        if (io_done != nullptr) CloseHandle(io_done);
        if (wake != nullptr) CloseHandle(wake);
        CloseHandle(pipe);
        return nullptr;
    }
    return std::make_unique<PipeChannel>(pipe, io_done, wake);
}

}  // namespace zt
