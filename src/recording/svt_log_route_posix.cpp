// The route through a pseudo-terminal: SVT's stdio flushes each line to a terminal.
// The path goes through /proc/self/fd with a high, close-on-exec descriptor, so a
// child process (ffmpeg) sees no such file and prints as usual.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "recording/svt_log_route.h"

namespace zt {
namespace {

class PtyChannel final : public SvtLogChannel {
public:
    PtyChannel(int master, int slave, int wake) : master_(master), slave_(slave), wake_(wake) {}
    ~PtyChannel() override {
        close(wake_);
        close(slave_);
        close(master_);
    }
    PtyChannel(const PtyChannel&) = delete;
    PtyChannel& operator=(const PtyChannel&) = delete;

    std::size_t read(std::span<char> into, bool wait) override {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            const int ready = poll(fds, 2, wait ? -1 : 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return 0;
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof count);
            if (!(fds[0].revents & POLLIN)) return 0;
        }
        if (!(fds[0].revents & POLLIN)) {
            // A terminal that ended (no writer left) never becomes readable: wait for the wake only.
            if (wait && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                pollfd wake{wake_, POLLIN, 0};
                while (poll(&wake, 1, -1) < 0 && errno == EINTR) {
                }
                std::uint64_t count = 0;
                (void)!::read(wake_, &count, sizeof count);
            }
            return 0;
        }
        const ssize_t n = ::read(master_, into.data(), into.size());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    void wake() override {
        const std::uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }

private:
    int master_;
    int slave_;  // kept open for the process: SVT opens it by name once, whenever its first encoder comes
    int wake_;
};

}  // namespace

std::unique_ptr<SvtLogChannel> open_svt_log_channel() {
    // A user's own SVT_LOG_FILE is left alone.
    if (std::getenv("SVT_LOG_FILE") != nullptr) return nullptr;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return nullptr;
    char name[128];
    int slave = -1;
    if (grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0) {
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    termios t{};
    if (slave >= 0 && tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);  // no echo, no "\r\n"
        tcsetattr(slave, TCSANOW, &t);
    }
    const int high = slave >= 0 ? fcntl(slave, F_DUPFD_CLOEXEC, 1000) : -1;
    if (slave >= 0) close(slave);
    const int wake = high >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (wake < 0) {
        if (high >= 0) close(high);
        close(master);
        return nullptr;
    }
    setenv("SVT_LOG_FILE", fmt::format("/proc/self/fd/{}", high).c_str(), 1);
    return std::make_unique<PtyChannel>(master, high, wake);
}

}  // namespace zt
