#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for download tests: one thread, one request
// per connection, responses scripted per path.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {

struct ScriptedResponse {
    std::string status_line = "HTTP/1.1 200 OK";
    bool send_length = true;                  // Content-Length header
    std::size_t declared_length = 0;          // 0: the body's real length
    std::string body;
    std::chrono::milliseconds pause{0};       // after each 64 KiB piece of the body
};

class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void set(const std::string& path, ScriptedResponse response);
    std::string base_url() const;
    std::vector<std::string> requested_paths() const;

private:
    void serve();
    void answer(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::map<std::string, ScriptedResponse> routes_;
    std::vector<std::string> requested_;
    std::thread thread_;
};

}  // namespace zt::test
