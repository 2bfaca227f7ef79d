/*
 * Runs the storage server binary as a child on a loopback port chosen just before launch. start()
 * builds the child's environment, waits until the port accepts connections and retries with a new
 * port when the child exits early; stop() and end_run() move the finished run's output into
 * past_log_, so log() covers every run of one object. pick_free_port, resident_kib and
 * port_accepts are plain socket and /proc helpers.
 */
#include "support/storage_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/wait.h"

#ifndef ZT_STORAGE_SERVER_BIN
#error "ZT_STORAGE_SERVER_BIN must name the zorvik-storage binary"
#endif

namespace zt::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binding to port 0 lets the kernel choose a free port; the socket is closed before returning, so
// another process may take the port before the server binds it. Returns 0 when the bind fails.
uint16_t pick_free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

uint64_t resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // stoull skips the spaces and stops at the unit, so "VmRSS:     2048 kB" yields 2048.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

namespace {

bool port_accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

StorageServer::StorageServer(fs::path data_dir, std::map<std::string, std::string> extra_env)
    : data_dir_(std::move(data_dir)), extra_env_(std::move(extra_env)) {}

StorageServer::~StorageServer() {
    if (running()) stop();
}

std::string StorageServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string StorageServer::log() const {
    return child_ ? past_log_ + child_->stdout_text() + child_->stderr_text() : past_log_;
}

void StorageServer::end_run() {
    past_log_ += child_->stdout_text() + child_->stderr_text();
    child_.reset();
}

bool StorageServer::start() {
    // At most three ports are tried, and only while each failed child has already exited.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = pick_free_port();
        ChildOptions o;
        o.argv = {(binary_.empty() ? fs::path(ZT_STORAGE_SERVER_BIN) : binary_).string()};
        if (file_size_limit_ > 0) o.file_size_limit = file_size_limit_;
        o.env = {
            {"PUBLIC_BASE_URL", base_url()},
            {"BREVANT_API_KEY", kTestApiKey},
            {"LISTEN_ADDR", "127.0.0.1:" + std::to_string(port_)},
            {"DATA_DIR", data_dir_.string()},
        };
        // Applied after the defaults, so an entry with the same key replaces them.
        for (const auto& [k, v] : extra_env_) o.env[k] = v;
        child_ = std::make_unique<ChildProcess>(o);
        if (child_->wait_ready([&] { return port_accepts(port_); }, 10s, "the server's port")) return true;
        // Ended: maybe the port was taken meanwhile, try another; hung: give up.
        const bool ended = !child_->running();
        child_->terminate();
        end_run();
        if (!ended) return false;
    }
    return false;
}

int StorageServer::stop() {
    if (!child_) return -1;
    const int status = child_->terminate(5s);
    end_run();
    // A status of 128 or above, such as 137, is reported as -1.
    return status >= 128 ? -1 : status;
}

}  // namespace zt::test
