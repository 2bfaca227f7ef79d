#include "stub_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace zt::test {

namespace {

// Lowercases the header block so header names can be found whatever case the client used.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Reads with a short poll so a silent client cannot hold the stub forever.
bool read_some(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 2000 ms; a timeout or poll error reads as "nothing more".
    if (::poll(&p, 1, 2000) <= 0) return false;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the peer closed; it is treated like an error and nothing is appended.
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

void send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE; on any
        // failure the rest is dropped silently.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Returns whatever arrived if the client goes quiet before the head or body is complete.
std::string read_request(int fd) {
    std::string req;
    size_t head_end;
    while ((head_end = req.find("\r\n\r\n")) == std::string::npos) {
        if (!read_some(fd, req)) return req;
    }
    std::string head = lower(req.substr(0, head_end));
    size_t length = 0;
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:"; stoul skips the following spaces.
        length = std::stoul(head.substr(at + 17));
    }
    // Without this interim reply, a client that asked for it would hold back the body.
    if (head.find("\r\nexpect: 100-continue") != std::string::npos) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    // E.g. head_end 100 and length 10 need 114 bytes: head, blank line, body.
    while (req.size() < head_end + 4 + length) {
        if (!read_some(fd, req)) break;
    }
    return req;
}

}  // namespace

std::string http_answer(const std::string& status, const std::string& content_type, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The zeroed address leaves the port 0, so bind picks a free one and getsockname reports it.
StubHttpServer::StubHttpServer(std::string response) : response_(std::move(response)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once port_ and the socket are ready for serve.
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

StubHttpServer::~StubHttpServer() {
    // serve sees the stop within its 100 ms poll.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
}

void StubHttpServer::serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string req = read_request(fd);
        // The reply never depends on the request's contents.
        send_all(fd, response_);
        ::shutdown(fd, SHUT_WR);
        // Let the client read the answer before the socket goes away.
        std::string rest;
        while (read_some(fd, rest) && rest.size() < (1u << 20)) rest.clear();
        ::close(fd);
        std::lock_guard lock(mutex_);
        // Each connection overwrites the previous request.
        request_ = std::move(req);
        received_ = true;
        cv_.notify_all();
    }
}

std::string StubHttpServer::last_request() {
    std::unique_lock lock(mutex_);
    // received_ is never reset, so after the first request this returns at once with the latest
    // one.
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return received_; });
    return request_;
}

}  // namespace zt::test
