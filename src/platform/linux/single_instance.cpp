#include "platform/api/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

extern char** environ;

#include <fmt/format.h>

namespace zt::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "zorvik-tavolin.lock";
constexpr const char* kSocketName = "zorvik-tavolin.sock";
constexpr std::string_view kTaken = "ok\n";
constexpr std::string_view kNotUnderstood = "unknown\n";
constexpr std::size_t kMaxRequest = 64;
constexpr int kIoTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 30000;
// How often a starting copy is asked again; connecting is cheap and it tells at once.
constexpr auto kRetryInterval = std::chrono::milliseconds(20);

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
    if (!private_dir_of_ours(dir))
        return fail(fmt::format("instance dir {} is not a private folder of this user", dir.string()));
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

// One line without its newline, cut after kMaxRequest + 1 bytes (a line that long is
// no request of ours); nothing when the peer closed or was too slow.
std::optional<std::string> receive_line(int fd, int timeout_ms) {
    std::string got;
    while (got.size() <= kMaxRequest) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
        char c = 0;
        if (::recv(fd, &c, 1, 0) != 1) return std::nullopt;
        if (c == '\n') return got;
        got.push_back(c);
    }
    return got;
}

// A request is one word; anything else is not a request of ours.
bool plain_word(std::string_view s) {
    return !s.empty() && s.size() <= kMaxRequest && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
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

// Listens from the claim on, so a later start can connect at once; answers only once
// `serve` was called (until then connections wait in the backlog).
class LinuxInstanceLock final : public InstanceLock {
public:
    LinuxInstanceLock(Fd lock, fs::path socket_path, Fd listener)
        : lock_(std::move(lock)), socket_path_(std::move(socket_path)), listener_(std::move(listener)) {}

    ~LinuxInstanceLock() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof(one));
            thread_.join();
        }
        listener_.reset();
        ::unlink(socket_path_.c_str());
        // Closing the lock file releases the flock; the file itself stays, so a
        // newcomer never locks a different inode than a still-running instance.
    }

    Result<> serve(std::function<bool(std::string_view)> on_request) override {
        if (thread_.joinable()) return fail("already answering");
        Fd stop(::eventfd(0, EFD_CLOEXEC));
        if (!stop) return std::unexpected(last_error("create eventfd"));
        stop_ = std::move(stop);
        on_request_ = std::move(on_request);
        thread_ = std::thread([this] { answer_requests(); });
        return {};
    }

private:
    void answer_requests() {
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
            const auto request = receive_line(client.get(), kIoTimeoutMs);
            if (!request) continue;
            const bool taken = plain_word(*request) && on_request_(*request);
            send_all(client.get(), taken ? kTaken : kNotUnderstood);
        }
    }

    Fd lock_;
    fs::path socket_path_;
    Fd listener_;
    Fd stop_;
    std::function<bool(std::string_view)> on_request_;
    std::thread thread_;
};

// The running instance's answer, or nothing when nobody could be reached.
std::optional<RequestOutcome> ask(const fs::path& socket_path, std::string_view request) {
    // Connected means an instance holds the lock; one still starting answers once it is
    // ready, which may take a while on a busy machine.
    auto addr = socket_address(socket_path);
    if (!addr) return std::nullopt;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) return std::nullopt;
    if (!peer_is_us(fd.get())) return std::nullopt;
    if (!send_all(fd.get(), std::string(request) + "\n")) return std::nullopt;
    const auto answer = receive_line(fd.get(), kAnswerTimeoutMs);
    if (!answer) return std::nullopt;
    if (std::string(*answer) + "\n" == kTaken) return RequestOutcome::Taken;
    return RequestOutcome::NotUnderstood;
}

// Standard output and error stay where they go (a terminal, the journal), except into
// a pipe: `$(zorvik-tavolin --action show)` would otherwise wait for the program's end.
Result<pid_t> start_detached_copy() {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode)) {
            posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_WRONLY, 0);
        }
    }
    char exe[] = "/proc/self/exe";
    char name[] = "zorvik-tavolin";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe, &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(errno_error(rc).context("start the program"));
    return pid;
}

}  // namespace

Result<InstanceClaim> claim_single_instance() {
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
    return std::unique_ptr<InstanceLock>(
        std::make_unique<LinuxInstanceLock>(std::move(lock), *dir / kSocketName, std::move(*listener)));
}

RequestOutcome send_to_running_instance(std::string_view request) {
    auto dir = instance_dir();
    if (!dir) return RequestOutcome::NobodyAnswers;
    return ask(*dir / kSocketName, request).value_or(RequestOutcome::NobodyAnswers);
}

Result<RequestOutcome> send_starting_instance(std::string_view request, std::chrono::milliseconds patience) {
    auto dir = instance_dir();
    if (!dir) return std::unexpected(dir.error());
    const fs::path socket_path = *dir / kSocketName;
    if (auto answer = ask(socket_path, request)) return *answer;

    // Nobody answers. The copy started here either becomes the instance, or finds one
    // that is still starting and leaves again; either way we keep asking.
    auto child = start_detached_copy();
    if (!child) return std::unexpected(child.error());
    bool child_running = true;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (auto answer = ask(socket_path, request)) return *answer;
        if (child_running) {
            int status = 0;
            if (::waitpid(*child, &status, WNOHANG) == *child) {
                child_running = false;
                const bool deferred = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                if (!deferred) {
                    return fail(fmt::format("the started program ended before it answered ({})",
                                            WIFEXITED(status) ? fmt::format("status {}", WEXITSTATUS(status))
                                                              : fmt::format("signal {}", WTERMSIG(status))));
                }
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return RequestOutcome::NobodyAnswers;
        std::this_thread::sleep_for(kRetryInterval);
    }
}

}  // namespace zt::platform
