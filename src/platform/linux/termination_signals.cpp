/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls of on_request on a thread of its own.
 * watch_termination_signals makes two pipes, publishes the signal pipe's write end, starts
 * PipeWatch's thread, and only then installs the handler. The handler writes one byte per signal,
 * and the thread calls on_request once per byte read until a byte arrives on the stop pipe.
 * Destroying the watch restores default handling before it stops the thread and closes all four
 * ends.
 */
#include "platform/api/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zt::platform {
namespace {

// Self-pipe: the handler only writes a byte (async-signal-safe), the watch thread
// does the rest. Signal masks stay untouched, so children we start later inherit
// normal SIGTERM/SIGINT handling.
int g_pipe_write = -1;

extern "C" void on_termination_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_pipe_write, &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

class PipeWatch final : public TerminationWatch {
public:
    PipeWatch(int read_fd, int write_fd, int stop_read, int stop_write, std::function<void()> on_request)
        : read_fd_(read_fd),
          write_fd_(write_fd),
          stop_read_(stop_read),
          stop_write_(stop_write),
          on_request_(std::move(on_request)) {
        thread_ = std::thread([this] { run(); });
    }
    ~PipeWatch() override {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // Handlers go back to default before g_pipe_write is cleared and the ends are closed, so
        // no handler writes to a closed descriptor.
        for (int s : kSignals) ::sigaction(s, &dfl, nullptr);
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(stop_write_, &byte, 1);
        thread_.join();
        g_pipe_write = -1;
        for (int fd : {read_fd_, write_fd_, stop_read_, stop_write_}) ::close(fd);
    }

private:
    void run() {
        for (;;) {
            pollfd p[2] = {{read_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
            // A failed poll, such as an interrupted one, just waits again.
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            char buf[16];
            // Reads up to 16 signals at once: two signals before the thread wakes give two bytes
            // and two calls. A -1 from the non-blocking read calls nothing.
            const ssize_t n = ::read(read_fd_, buf, sizeof(buf));
            for (ssize_t i = 0; i < n; ++i) on_request_();
        }
    }

    int read_fd_, write_fd_, stop_read_, stop_write_;
    std::function<void()> on_request_;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<TerminationWatch>> watch_termination_signals(std::function<void()> on_request) {
    int sig_pipe[2], stop_pipe[2];
    // Non-blocking, so the handler never blocks on a full pipe.
    if (::pipe2(sig_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::unexpected(errno_error(errno).context("create signal pipe"));
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(sig_pipe[0]);
        ::close(sig_pipe[1]);
        return std::unexpected(errno_error(err).context("create stop pipe"));
    }
    g_pipe_write = sig_pipe[1];
    auto watch =
        std::make_unique<PipeWatch>(sig_pipe[0], sig_pipe[1], stop_pipe[0], stop_pipe[1], std::move(on_request));
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
    return std::unique_ptr<TerminationWatch>(std::move(watch));
}

}  // namespace zt::platform
