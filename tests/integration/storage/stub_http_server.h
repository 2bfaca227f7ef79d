#pragma once
// A one-answer HTTP server on 127.0.0.1 for replies the real server never gives,
// and to see exactly what the client sent.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zt::test {

class StubHttpServer {
public:
    // `response` is written verbatim to every connection after its request is read.
    explicit StubHttpServer(std::string response);
    ~StubHttpServer();
    StubHttpServer(const StubHttpServer&) = delete;
    StubHttpServer& operator=(const StubHttpServer&) = delete;

    uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Headers and body of the latest request; empty if none came within 5 s.
    std::string last_request();

private:
    void serve(std::stop_token stop);

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::string response_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string request_;
    bool received_ = false;
    std::jthread thread_;
};

// "HTTP/1.1 {status}\r\n...": a complete answer with a body and Content-Length.
std::string http_answer(const std::string& status, const std::string& content_type, const std::string& body);

}  // namespace zt::test
