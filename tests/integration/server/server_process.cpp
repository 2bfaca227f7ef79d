/*
 * Runs the storage server as a child process for tests. start picks a loopback port, builds a
 * small environment, then forks and execs the binary with output appended to a log next to the
 * data directory. It then polls until the port accepts connections. stop sends SIGTERM and falls
 * back to SIGKILL. pid_ holds the child or -1, and the destructor stops a child still running.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef ZT_STORAGE_SERVER_BIN
#error "ZT_STORAGE_SERVER_BIN must name the zorvik-storage binary"
#endif

namespace zt::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binding to port 0 lets the kernel choose a free port. The socket closes before the server binds,
// so another process may take the port in between; start retries for that case.
uint16_t pick_free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    uint16_t port = 0;
    // If bind fails, port stays 0.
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
        // The VmRSS value is in kB; stoull skips the leading spaces and stops at " kB". The result
        // is 0 when the file or line is missing.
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

ServerProcess::ServerProcess(fs::path data_dir, std::map<std::string, std::string> extra_env)
    : data_dir_(std::move(data_dir)), extra_env_(std::move(extra_env)) {
    // For example, root/data gives root/data-server.log. The log sits beside the data directory,
    // not inside it.
    log_path_ = data_dir_.parent_path() / (data_dir_.filename().string() + "-server.log");
}

ServerProcess::~ServerProcess() {
    if (running()) stop();
}

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ServerProcess::log() const {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ServerProcess::start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = pick_free_port();
        std::map<std::string, std::string> env = {
            {"PUBLIC_BASE_URL", base_url()},
            {"BREVANT_API_KEY", kTestApiKey},
            {"LISTEN_ADDR", "127.0.0.1:" + std::to_string(port_)},
            {"DATA_DIR", data_dir_.string()},
            {"PATH", "/usr/bin:/bin"},
        };
        // Extra settings replace defaults with the same key.
        for (const auto& [k, v] : extra_env_) env[k] = v;
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        // envp points into env_strings, which must stay alive until execve runs in the child.
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);

        const fs::path binary = binary_.empty() ? fs::path(ZT_STORAGE_SERVER_BIN) : binary_;
        pid_t pid = ::fork();
        if (pid == 0) {
            // This runs in the child only. Append mode keeps the output of earlier starts that
            // share the log, such as before a restart.
            int log_fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log_fd >= 0) {
                ::dup2(log_fd, 1);
                ::dup2(log_fd, 2);
            }
            if (file_size_limit_ > 0) {
                // Soft and hard limits are both set, so the server cannot raise the limit again.
                rlimit limit{file_size_limit_, file_size_limit_};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
            ::execve(binary.c_str(), argv, envp.data());
            ::_exit(127);
        }
        pid_ = pid;
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            int status = 0;
            // Reaping the child here leaves pid_ at -1, so neither stop nor the destructor signals
            // a dead pid.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;  // exited: maybe the port was taken meanwhile, try another
            }
            if (port_accepts(port_)) return true;
            std::this_thread::sleep_for(20ms);
        }
        // A child still running after 10 s without accepting is stopped, and no further port is
        // tried.
        if (pid_ > 0) {
            stop();
            return false;
        }
    }
    return false;
}

int ServerProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waits up to 500 × 10 ms = 5 s for a clean exit before SIGKILL.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Death by a signal returns -1, as a timeout does, so only a normal exit's code comes
            // back.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

}  // namespace zt::test
