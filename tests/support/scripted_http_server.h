#pragma once
// An HTTP server on 127.0.0.1 (cpp-httplib) whose answers a test scripts per path:
// status, body, a missing or lying Content-Length, a slow body. Paths without a
// script get 404. Stops when the object goes.
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zt::test {

struct ScriptedResponse {
    int status = 200;
    bool send_length = true;          // false: chunked, so the client learns no length
    std::size_t declared_length = 0;  // more than the body: the connection drops after it
    std::string body;
    std::chrono::milliseconds pause{0};  // after each 64 KiB piece of the body
    std::string content_type = "application/octet-stream";
};

class ScriptedHttpServer {
public:
    // Throws std::runtime_error when no port can be bound.
    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    void set(const std::string& path, ScriptedResponse response);
    uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Every path asked for so far, in order.
    std::vector<std::string> requested_paths() const;

private:
    std::unique_ptr<httplib::Server> server_;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, ScriptedResponse> routes_;
    std::vector<std::string> requested_;
    bool stopping_ = false;
    std::condition_variable stopped_;
    std::thread thread_;
};

}  // namespace zt::test
