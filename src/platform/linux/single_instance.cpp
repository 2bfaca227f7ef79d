#include "platform/api/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace zt::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "zorvik-tavolin.lock";
constexpr const char* kSocketName = "zorvik-tavolin.sock";
constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kAck = "ok\n";
constexpr int kIoTimeoutMs = 2000;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

Error last_error(std::string_view step) { return errno_error(errno).context(std::string(step)); }

// A folder only this user can enter: the lock and socket must not be reachable by others.
bool private_dir_of_ours(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

Result<fs::path> instance_dir() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
        if (private_dir_of_ours(run)) return fs::path(run);
    }
    // No usable session runtime folder: a per-user private folder in /tmp instead.
    fs::path dir = fmt::format("/tmp/zorvik-tavolin-{}", ::geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error("create instance dir"));
    if (!private_dir_of_ours(dir)) return fail(fmt::format("instance dir {} is not a private folder of this user", dir.string()));
    return dir;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof(addr.sun_path)) return fail("socket path too long");
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Reads until `expected` arrived whole, the peer closed, or the time-out passed.
bool receive_exactly(int fd, std::string_view expected, int timeout_ms) {
    std::string got;
    while (got.size() < expected.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[64];
        const ssize_t n = ::recv(fd, buf, std::min(sizeof(buf), expected.size() - got.size()), 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got == expected;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Result<Fd> listen_on(const fs::path& path) {
    auto addr = socket_address(path);
    if (!addr) return std::unexpected(addr.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_error("create socket"));
    // We hold the lock, so a socket file left here belongs to a dead instance.
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
        return std::unexpected(last_error("bind socket"));
    if (::listen(fd.get(), 4) != 0) return std::unexpected(last_error("listen on socket"));
    return fd;
}

class LinuxInstanceLock final : public InstanceLock {
public:
    LinuxInstanceLock(Fd lock, fs::path socket_path, Fd listener, Fd stop, std::function<void()> on_show)
        : lock_(std::move(lock)),
          socket_path_(std::move(socket_path)),
          listener_(std::move(listener)),
          stop_(std::move(stop)),
          on_show_(std::move(on_show)) {
        thread_ = std::thread([this] { serve(); });
    }

    ~LinuxInstanceLock() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof(one));
        thread_.join();
        listener_.reset();
        ::unlink(socket_path_.c_str());
        // Closing the lock file releases the flock; the file itself stays, so a
        // newcomer never locks a different inode than a still-running instance.
    }

private:
    void serve() {
        for (;;) {
            pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client || !peer_is_us(client.get())) continue;
            if (!receive_exactly(client.get(), kShowRequest, kIoTimeoutMs)) continue;
            on_show_();
            send_all(client.get(), kAck);
        }
    }

    Fd lock_;
    fs::path socket_path_;
    Fd listener_;
    Fd stop_;
    std::function<void()> on_show_;
    std::thread thread_;
};

}  // namespace

Result<InstanceClaim> claim_single_instance(std::function<void()> on_show_request) {
    auto dir = instance_dir();
    if (!dir) return std::unexpected(dir.error());
    const fs::path lock_path = *dir / kLockName;
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(last_error("open instance lock"));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return AlreadyRunning{};
        return std::unexpected(last_error("lock instance lock"));
    }
    auto listener = listen_on(*dir / kSocketName);
    if (!listener) return std::unexpected(listener.error().context("listen for other starts"));
    Fd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) return std::unexpected(last_error("create eventfd"));
    return std::unique_ptr<InstanceLock>(std::make_unique<LinuxInstanceLock>(
        std::move(lock), *dir / kSocketName, std::move(*listener), std::move(stop), std::move(on_show_request)));
}

Result<> ask_running_instance_to_show() {
    auto dir = instance_dir();
    if (!dir) return std::unexpected(dir.error());
    auto addr = socket_address(*dir / kSocketName);
    if (!addr) return std::unexpected(addr.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_error("create socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
        return std::unexpected(last_error("connect to running instance"));
    if (!peer_is_us(fd.get())) return fail("running instance belongs to another user");
    if (!send_all(fd.get(), kShowRequest)) return std::unexpected(last_error("send show request"));
    if (!receive_exactly(fd.get(), kAck, kIoTimeoutMs)) return fail("running instance did not answer");
    return {};
}

}  // namespace zt::platform
