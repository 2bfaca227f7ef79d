#pragma once
// Runs the real zorvik-storage on a free loopback port for a test.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace zt::test {

inline constexpr const char* kTestApiKey = "zorvik_test_key_0123456789abcdef";

class ServerProcess {
public:
    // `extra_env` adds to or overrides PUBLIC_BASE_URL, BREVANT_API_KEY, LISTEN_ADDR, DATA_DIR.
    ServerProcess(std::filesystem::path data_dir, std::map<std::string, std::string> extra_env = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Caps the size of any file the server writes (RLIMIT_FSIZE): a disk that
    // fills up, without needing a small file system. Takes effect at start().
    void set_file_size_limit(uint64_t bytes) { file_size_limit_ = bytes; }
    // Runs another build of the server instead (a benchmark comparing two builds).
    void set_binary(std::filesystem::path binary) { binary_ = std::move(binary); }
    // Starts and waits until the port accepts connections; false with log() telling why.
    bool start();
    // SIGTERM, then waits; returns the exit status (-1 if it had to be killed).
    int stop();

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    uint16_t port() const { return port_; }
    std::string base_url() const;
    std::string log() const;
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
    std::filesystem::path log_path_;
    std::map<std::string, std::string> extra_env_;
    std::filesystem::path binary_;  // empty: this build's server
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    uint64_t file_size_limit_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
uint16_t pick_free_port();
// Resident memory of a process in KiB (VmRSS), 0 if unknown.
uint64_t resident_kib(pid_t pid);

}  // namespace zt::test
