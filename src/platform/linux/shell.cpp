#include "platform/api/shell.h"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <system_error>
#include <vector>

#include "common/logging.h"
#include "common/work_threads.h"

extern char** environ;

namespace zt::platform {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::platform::shell";

// xdg-open reads a leading dash as an option; a relative path gets "./" instead.
std::string as_argument(const std::string& target) {
    if (!target.empty() && target.front() == '-') return "./" + target;
    return target;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reaps one opener so that no zombie is left behind. xdg-open may wait for the
// viewer it starts, so this can last as long as the user keeps that open; a stop
// (the program ending) leaves the opener to init instead.
void reap(pid_t pid, const std::stop_token& stop) {
    // Readable once the child has ended. By number: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    const Descriptor exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    const Descriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const std::stop_callback on_stop(stop, std::function<void()>([fd = wake.get()] {
                                         const std::uint64_t one = 1;
                                         if (fd >= 0) (void)!write(fd, &one, sizeof one);
                                     }));
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                log::warn(kLog, "xdg-open failed", {{"status", std::to_string(status)}});
            }
            return;
        }
        if (r < 0 && errno != EINTR) return;
        if (stop.stop_requested()) return;
        pollfd p[2] = {{wake.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}};
        // Without a pidfd (an old kernel) look again every 200 ms.
        (void)poll(p, exited.get() >= 0 ? 2 : 1, exited.get() >= 0 ? -1 : 200);
    }
}

// The reaping threads; at the process's end their owner stops and joins them.
WorkThreads& reapers() {
    static WorkThreads threads;
    return threads;
}

}  // namespace

Result<> open_with_default_program(const std::string& path_or_link) {
    if (path_or_link.empty()) return with_context<void>(fail("nothing to open"), "open with default program");
    // An argument vector, never a shell: paths and links reach xdg-open as they are.
    std::string program = "xdg-open";
    std::string argument = as_argument(path_or_link);
    std::vector<char*> argv{program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); err != 0) {
        return std::unexpected(errno_error(err).context("start xdg-open"));
    }
    try {
        reapers().start([pid](std::stop_token stop) { reap(pid, stop); });
    } catch (const std::system_error& e) {
        // The opener runs all the same; only its exit status goes unread.
        log::warn(kLog, "Cannot wait for xdg-open", {{"error", e.what()}});
    }
    return {};
}

}  // namespace zt::platform
