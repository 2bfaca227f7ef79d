#include "local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace zt::test {

// Throws if the socket cannot be created, bound or put into listening; port 0 lets the kernel
// choose.
LocalHttpServer::LocalHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
        throw std::runtime_error("test HTTP server: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// stop_ is set under the mutex and then notified, so an answer waiting out a pause wakes at once
// instead of sleeping its full length.
LocalHttpServer::~LocalHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
    ::close(listen_fd_);
}

// Routes match the exact request-target, query string included; a later set for the same path
// replaces the earlier one.
void LocalHttpServer::set(const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::string LocalHttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<std::string> LocalHttpServer::requested_paths() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void LocalHttpServer::serve() {
    // Checked every 50 ms poll round, so the destructor's join waits at most about that long plus
    // any reply in progress.
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        answer(fd);
        ::close(fd);
    }
}

// Reads only up to the end of the head; any request body is ignored.
void LocalHttpServer::answer(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp1 = request.find(' ');
    const auto sp2 = request.find(' ', sp1 + 1);
    // The target between the first two spaces, e.g. "GET /m?x=1 HTTP/1.1" gives "/m?x=1".
    const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);

    ScriptedResponse r;
    {
        std::lock_guard lock(mutex_);
        requested_.push_back(path);
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            r = it->second;
        } else {
            // Unregistered paths get a 404 but are still recorded above.
            r.status_line = "HTTP/1.1 404 Not Found";
            r.body = "not here";
        }
    }
    std::string head = r.status_line + "\r\nConnection: close\r\n";
    // send_length false omits the header entirely; a nonzero declared_length replaces the real
    // size, e.g. 100 declared for a 10-byte body.
    if (r.send_length) head += fmt::format("Content-Length: {}\r\n", r.declared_length ? r.declared_length : r.body.size());
    head += "\r\n";
    const auto send_all = [fd](const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    };
    if (!send_all(head.data(), head.size())) return;
    // Body goes out in 64 KiB pieces, stopping early once the server is shutting down.
    for (std::size_t off = 0; off < r.body.size() && !stop_; off += 65536) {
        if (!send_all(r.body.data() + off, std::min<std::size_t>(65536, r.body.size() - off))) return;
        if (r.pause.count() > 0) {
            // A long pause still ends with the server.
            std::unique_lock lock(mutex_);
            // Waits out the pause unless stop_ becomes true first.
            stopped_.wait_for(lock, r.pause, [this] { return stop_.load(); });
        }
    }
}

}  // namespace zt::test
