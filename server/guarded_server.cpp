/*
 * Puts a guard around cpp-httplib: serve's single thread accepts connections, reads each request's
 * headers without blocking, and passes complete ones through a bounded queue to a fixed pool of
 * worker threads. Each worker runs process_request on a GuardedStream, whose waits spend a budget
 * that only moving bytes refill. admit, release and serve's reading loop keep per_client_, open_
 * and in_workers_ in step under mutex_, and counters_ records refusals, which serve logs as deltas
 * once a minute. stop wakes serve through the pipe and idle workers through ready_.
 */
#include "server/guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <memory>

#include "common/logging.h"

namespace zt::server {

namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::server";
using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Only the listener needs this; accepted sockets get SOCK_NONBLOCK from accept4.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// "1.2.3.4" also for IPv4 clients of a socket listening on [::], so the cap
// per address sees one address either way.
std::string address_text(const sockaddr_storage& addr, int& port) {
    // Zeroed so that an unknown address family yields an empty string with port 0.
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        port = ntohs(a.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            ::inet_ntop(AF_INET, reinterpret_cast<const uint8_t*>(&a.sin6_addr) + 12, text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        }
    }
    return text;
}

// Whom the cap per client counts against: the address, or for IPv6 its /64,
// since one IPv6 host usually has a whole /64 to pick addresses from.
std::string client_key(const sockaddr_storage& addr, const std::string& address) {
    if (addr.ss_family != AF_INET6) return address;
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) return address;
    in6_addr prefix = a.sin6_addr;
    // Keeps the top 64 bits: 2001:db8:1:2:aaaa:bbbb:cccc:dddd becomes the key 2001:db8:1:2::/64.
    std::memset(reinterpret_cast<uint8_t*>(&prefix) + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &prefix, text, sizeof text);
    return std::string(text) + "/64";
}

// A short answer for a connection turned away, sent without waiting: a client
// that does not read it simply does not get it.
void refuse(int fd, int status, std::string_view reason, std::string_view text) {
    std::string answer = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\nRetry-After: 5\r\n\r\n{}",
        status, reason, text.size(), text);
    (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// The socket of one request being served by a worker. Bytes the header reader
// took past the headers come first. Every wait on the client spends from a
// budget of `slack`; every byte moved earns back 1/min_rate seconds, never
// more than `slack` in hand. A client below the minimum rate runs dry and is
// cut off, however it spreads its bytes.
class GuardedStream final : public httplib::Stream {
public:
    // rate_ is at least 1, so earn never divides by zero, and the budget starts full. With the
    // defaults of 16 KiB/s and 30 s of slack, every 16384 bytes moved buys back one second.
    GuardedStream(int fd, std::string early, const ConnectionLimits& limits, std::string remote, int remote_port)
        : fd_(fd),
          early_(std::move(early)),
          remote_(std::move(remote)),
          remote_port_(remote_port),
          rate_(static_cast<double>(std::max<uint64_t>(limits.min_bytes_per_second, 1))),
          cap_(std::chrono::duration_cast<Seconds>(limits.slack).count()),
          budget_(cap_) {}

    // Buffered bytes count as readable without polling or spending any budget.
    bool is_readable() const override { return early_at_ < early_.size() || wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }

    // cpp-httplib reads a body 4 KiB at a time; reading the socket in larger
    // gulps, and polling only when it is empty, saves most of the system calls
    // of an upload.
    ssize_t read(char* ptr, size_t size) override {
        // This only happens when the buffer is spent and the caller asks for less than 64 KiB: one
        // recv refills the buffer. On end of stream or error the buffer is left empty, so the next
        // call tries the socket again.
        if (early_at_ == early_.size() && size < kReadAhead) {
            early_.resize(kReadAhead);
            ssize_t n = receive(early_.data(), kReadAhead);
            early_.resize(n > 0 ? static_cast<size_t>(n) : 0);
            early_at_ = 0;
            if (n <= 0) return n;
        }
        if (early_at_ < early_.size()) {
            size_t n = std::min(size, early_.size() - early_at_);
            std::memcpy(ptr, early_.data() + early_at_, n);
            early_at_ += n;
            return static_cast<ssize_t>(n);
        }
        return receive(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            // Every round, including the ones after EAGAIN or EINTR, first waits for the socket to
            // be writable. A client that stops reading therefore spends its budget until this
            // returns -1.
            if (!wait(POLLOUT)) return -1;
            ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (n > 0) {
                earn(static_cast<size_t>(n));
                // Only one partial send is returned; cpp-httplib calls again for the rest.
                return n;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ip.clear();
        port = 0;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_text(addr, port);
    }
    socket_t socket() const override { return fd_; }

    bool ran_dry() const { return ran_dry_; }

private:
    static constexpr size_t kReadAhead = 64 * 1024;

    // A return of 0 means the client closed. On EAGAIN it waits on the budget and retries, so
    // callers only see data, end of stream or -1.
    ssize_t receive(char* ptr, size_t size) {
        for (;;) {
            ssize_t n = ::recv(fd_, ptr, size, 0);
            if (n > 0) {
                earn(static_cast<size_t>(n));
                return n;
            }
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!wait(POLLIN)) return -1;
        }
    }

    // poll waits at most the budget left plus one millisecond, and the elapsed time is charged
    // however poll returned. Example: with 0.25 s in hand the timeout is 251 ms; if nothing comes,
    // the budget drops below zero and the next round marks the stream dry.
    bool wait(short events) const {
        for (;;) {
            if (budget_ <= 0) {
                ran_dry_ = true;
                return false;
            }
            pollfd p{fd_, events, 0};
            auto start = SteadyClock::now();
            int r = ::poll(&p, 1, static_cast<int>(budget_ * 1000) + 1);
            budget_ -= std::chrono::duration_cast<Seconds>(SteadyClock::now() - start).count();
            if (r > 0) return true;  // errors and hang-ups show in the recv or send that follows
            if (r < 0 && errno != EINTR) return false;
        }
    }
    // At 16384 bytes per second, 8192 bytes earn back half a second, and never more than cap_.
    void earn(size_t bytes) { budget_ = std::min(cap_, budget_ + static_cast<double>(bytes) / rate_); }

    int fd_;
    std::string early_;
    size_t early_at_ = 0;
    std::string remote_;
    int remote_port_;
    double rate_;
    double cap_;
    // Mutable because the const is_readable and is_writable spend it through wait.
    mutable double budget_;
    mutable bool ran_dry_ = false;
};

// A request held in memory, for handle_buffered.
class MemoryStream final : public httplib::Stream {
public:
    // Holds only a view, so the request text must outlive the stream.
    explicit MemoryStream(std::string_view in) : in_(in) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        size_t n = std::min(size, in_.size() - at_);
        std::memcpy(ptr, in_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8080;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    std::string take_output() { return std::move(out_); }

private:
    std::string_view in_;
    size_t at_ = 0;
    std::string out_;
};

}  // namespace

// The end of the header block as cpp-httplib reads it: a line holding only
// "\r\n" after the request line. npos while more is needed.
size_t request_head_end(std::string_view data, size_t searched_from) {
    // Searching from the first line's own '\n' lets a request with no header lines end at once. In
    // "GET / HTTP/1.1\r\n\r\n" that '\n' sits at 15, the match is found there, and 18 (the full
    // length) is returned.
    size_t first_line_end = data.find('\n');
    if (first_line_end == std::string_view::npos) return std::string_view::npos;
    // An empty request line is refused by the parser at once; no need to wait.
    if (first_line_end <= 1) return first_line_end + 1;
    // Never earlier than the first line's end, so a resumed search cannot match inside the request
    // line.
    size_t from = std::max(searched_from, first_line_end);
    size_t at = data.find("\n\r\n", from);
    return at == std::string_view::npos ? at : at + 3;
}

// Owned first by serve's reading list, then by queue_ as a raw pointer, then by the worker that
// takes it.
struct GuardedServer::Pending {
    int fd = -1;
    std::string address;
    std::string client;  // what the cap per client counts
    int port = 0;
    SteadyClock::time_point deadline;
    // Everything read so far: the head plus any body bytes that came with it.
    std::string data;
    size_t searched = 0;
};

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
    // If the pipe cannot be made, both ends stay -1: stop then writes nothing, and poll skips the
    // negative descriptor.
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
    limits_.workers = std::max(limits_.workers, 1u);
}

// Requests still queued, which no worker took, are closed here without an answer.
GuardedServer::~GuardedServer() {
    for (int fd : wake_pipe_) {
        if (fd >= 0) ::close(fd);
    }
    for (Pending* p : queue_) {
        ::close(p->fd);
        delete p;
    }
}

void GuardedServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutting these sockets down makes the workers' waits end at once, so each one finishes
        // its request quickly.
        for (int fd : in_workers_) ::shutdown(fd, SHUT_RDWR);
    }
    ready_.notify_all();
    if (wake_pipe_[1] >= 0) (void)!::write(wake_pipe_[1], "x", 1);
}

GuardCounters GuardedServer::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

// operator[] creates a zero count for a new client, and max_per_client 0 disables the cap. Each
// success raises open_, which release undoes, or serve undoes when the request is not queued.
bool GuardedServer::admit(const std::string& client) {
    std::lock_guard lock(mutex_);
    size_t& n = per_client_[client];
    if (limits_.max_per_client > 0 && n >= limits_.max_per_client) {
        if (n == 0) per_client_.erase(client);
        ++counters_.over_client_cap;
        return false;
    }
    ++n;
    ++open_;
    return true;
}

void GuardedServer::release(int fd, const std::string& client) {
    {
        // Out of the set before the number can be reused by the next accept.
        std::lock_guard lock(mutex_);
        in_workers_.erase(fd);
        // Entries at zero are erased, so the map holds only clients that have connections open.
        if (auto it = per_client_.find(client); it != per_client_.end() && --it->second == 0) per_client_.erase(it);
        --open_;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void GuardedServer::serve() {
    // svr_sock_ is the socket left by bind_to_port; with none bound there is nothing to serve.
    const int listen_fd = svr_sock_;
    if (listen_fd == INVALID_SOCKET) return;
    set_nonblocking(listen_fd);

    std::vector<std::thread> workers;
    for (unsigned i = 0; i < limits_.workers; ++i) workers.emplace_back([this] { worker_loop(); });

    std::vector<std::unique_ptr<Pending>> reading;
    std::vector<pollfd> fds;
    auto next_report = SteadyClock::now() + std::chrono::minutes(1);
    GuardCounters reported;

    for (;;) {
        bool accepting;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Read under the lock because workers lower open_ in release.
            accepting = open_ < limits_.max_connections;
        }
        auto now = SteadyClock::now();
        fds.clear();
        fds.push_back({wake_pipe_[0], POLLIN, 0});
        // A negative descriptor is skipped by poll: at the limit, new
        // connections wait in the kernel's backlog until one closes.
        fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
        // The timeout shrinks to the nearest header deadline plus one millisecond. A deadline 300
        // ms away gives 301, and one already past gives 0.
        int timeout_ms = 1000;
        for (const auto& c : reading) {
            fds.push_back({c->fd, POLLIN, 0});
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline - now).count();
            timeout_ms = static_cast<int>(std::clamp<int64_t>(left + 1, 0, timeout_ms));
        }
        if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) break;
        // Drained so that leftover bytes do not wake every later poll.
        if (fds[0].revents) {
            char drain[64];
            while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
            }
        }
        // Connections accepted below join reading without an entry in fds, so only the first
        // `polled` entries may read revents this round.
        const size_t polled = reading.size();

        if (fds[1].revents & POLLIN) {
            // The limit is checked before each accept because every admitted connection raises
            // open_.
            for (;;) {
                {
                    std::lock_guard lock(mutex_);
                    if (open_ >= limits_.max_connections) break;
                }
                sockaddr_storage addr{};
                socklen_t len = sizeof addr;
                int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    break;  // EAGAIN, or out of descriptors: try again on the next round
                }
                auto c = std::make_unique<Pending>();
                c->fd = fd;
                c->address = address_text(addr, c->port);
                c->client = client_key(addr, c->address);
                if (!admit(c->client)) {
                    // admit did not count this connection, so nothing needs undoing; refuse closes
                    // it.
                    refuse(fd, 429, "Too Many Requests", "Слишком много соединений с одного адреса");
                    continue;
                }
                c->deadline = SteadyClock::now() + limits_.header_timeout;
                reading.push_back(std::move(c));
            }
        }

        now = SteadyClock::now();
        for (size_t i = 0; i < reading.size(); ++i) {
            auto& c = reading[i];
            // fds[0] is the wake pipe and fds[1] the listener, which is always present.
            bool ready = i < polled && fds[2 + i].revents != 0;
            enum { Waiting, Complete, Gone, TooLarge, Late } state = Waiting;
            if (ready) {
                char buf[8192];
                for (;;) {
                    ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
                    if (n > 0) {
                        size_t before = c->data.size();
                        c->data.append(buf, static_cast<size_t>(n));
                        // Resuming two bytes back finds a "\n\r\n" split across reads, such as
                        // "\n\r" ending one chunk and "\n" starting the next.
                        size_t end = request_head_end(c->data, before >= 2 ? before - 2 : 0);
                        if (end != std::string::npos) {
                            state = Complete;
                            break;
                        }
                        // Checked only after no head was found, so a complete head that arrives
                        // with body bytes past the limit still passes.
                        if (c->data.size() > limits_.max_header_bytes) {
                            state = TooLarge;
                            break;
                        }
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    state = Gone;
                    break;
                }
            }
            // A head completed in this round wins over the deadline.
            if (state == Waiting && now >= c->deadline) state = Late;
            if (state == Waiting) continue;

            // This leaves a null in reading, which erase_if removes after the loop, so the indexes
            // stay valid.
            std::unique_ptr<Pending> done = std::move(c);
            switch (state) {
                case Complete: {
                    bool queued = false;
                    {
                        std::lock_guard lock(mutex_);
                        if (queue_.size() < limits_.max_queued) {
                            // Inserted under the same lock as the queue push, so stop can shut the
                            // socket down before any worker takes it.
                            in_workers_.insert(done->fd);
                            queue_.push_back(done.release());
                            queued = true;
                        } else {
                            ++counters_.queue_full;
                        }
                    }
                    if (queued) {
                        ready_.notify_one();
                    } else {
                        refuse(done->fd, 503, "Service Unavailable", "Сервер перегружен, повторите запрос позже");
                    }
                    break;
                }
                case TooLarge:
                    refuse(done->fd, 431, "Request Header Fields Too Large", "Слишком длинные заголовки запроса");
                    break;
                case Late: {
                    std::lock_guard lock(mutex_);
                    ++counters_.header_timeouts;
                }
                    refuse(done->fd, 408, "Request Timeout", "Заголовки запроса не пришли вовремя");
                    break;
                default: ::close(done->fd); break;
            }
            // Undoes admit's counting for connections that were refused, timed out or gone.
            if (done) {  // not handed to a worker: its slot is free again
                std::lock_guard lock(mutex_);
                if (auto it = per_client_.find(done->client); it != per_client_.end() && --it->second == 0) {
                    per_client_.erase(it);
                }
                --open_;
            }
        }
        std::erase_if(reading, [](const auto& c) { return c == nullptr; });

        // Only differences since the last report are logged, and only when some counter moved.
        if (now >= next_report) {
            next_report = now + std::chrono::minutes(1);
            GuardCounters c = counters();
            if (c.over_client_cap != reported.over_client_cap || c.queue_full != reported.queue_full ||
                c.header_timeouts != reported.header_timeouts || c.too_slow != reported.too_slow) {
                log::warn(kTarget, "Connections turned away",
                          {{"over_client_cap", std::to_string(c.over_client_cap - reported.over_client_cap)},
                           {"queue_full", std::to_string(c.queue_full - reported.queue_full)},
                           {"header_timeouts", std::to_string(c.header_timeouts - reported.header_timeouts)},
                           {"too_slow", std::to_string(c.too_slow - reported.too_slow)}});
                reported = c;
            }
        }
    }

    // Connections still sending headers are closed without an answer.
    for (auto& c : reading) ::close(c->fd);
    {
        std::lock_guard lock(mutex_);
        // Also set here because the loop can end on a poll error without stop.
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : workers) t.join();
    ::close(listen_fd);
    svr_sock_ = INVALID_SOCKET;
}

void GuardedServer::worker_loop() {
    for (;;) {
        std::unique_ptr<Pending> c;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The queue is empty here only when stopping, so workers drain the queue before
            // returning.
            if (queue_.empty()) return;
            c.reset(queue_.front());
            queue_.pop_front();
            // A request taken while stopping runs on a shut-down socket, so its first wait on the
            // client ends at once.
            if (stopping_) ::shutdown(c->fd, SHUT_RDWR);
        }
        serve_connection(*c);
        release(c->fd, c->client);
    }
}

void GuardedServer::serve_connection(Pending& c) {
    // The stream first yields what the header reader collected, then reads the socket.
    GuardedStream stream(c.fd, std::move(c.data), limits_, c.address, c.port);
    bool closed = false;
    try {
        // One request per connection: a refused upload leaves unread body bytes
        // behind, and closing is the only way not to parse them as a request.
        process_request(stream, true, closed, nullptr);
    } catch (const std::exception& e) {
        log::error(kTarget, "Request failed", {{"error", e.what()}, {"remote", c.address}});
    } catch (...) {
        log::error(kTarget, "Request failed", {{"error", "unknown exception"}, {"remote", c.address}});
    }
    if (stream.ran_dry()) {
        std::lock_guard lock(mutex_);
        ++counters_.too_slow;
    }
}

// Runs on the caller's thread, with no queue, worker or rate guard.
std::string GuardedServer::handle_buffered(std::string_view request) {
    MemoryStream stream(request);
    bool closed = false;
    process_request(stream, true, closed, nullptr);
    return stream.take_output();
}

}  // namespace zt::server
