#pragma once
// The real zorvik-storage on a free loopback port, run by the kit's launcher.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace zt::test {

inline constexpr const char* kTestApiKey = "zorvik_test_key_0123456789abcdef";

class StorageServer {
public:
    // `extra_env` adds to or overrides PUBLIC_BASE_URL, BREVANT_API_KEY, LISTEN_ADDR, DATA_DIR.
    StorageServer(std::filesystem::path data_dir, std::map<std::string, std::string> extra_env = {});
    ~StorageServer();
    StorageServer(const StorageServer&) = delete;
    StorageServer& operator=(const StorageServer&) = delete;

    // Caps the size of any file the server writes (RLIMIT_FSIZE): a disk that
    // fills up, without needing a small file system. Takes effect at start().
    void set_file_size_limit(uint64_t bytes) { file_size_limit_ = bytes; }
    // Runs another build of the server instead (a benchmark comparing two builds).
    void set_binary(std::filesystem::path binary) { binary_ = std::move(binary); }
    // Starts and waits until the port accepts connections; false with log() telling why.
    bool start();
    // SIGTERM, then waits; returns the exit status (-1 if it had to be killed).
    int stop();

    bool running() const { return child_ != nullptr; }
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    uint16_t port() const { return port_; }
    std::string base_url() const;
    // What every run so far wrote to standard output and error.
    std::string log() const;
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    void end_run();

    std::filesystem::path data_dir_;
    std::map<std::string, std::string> extra_env_;
    std::filesystem::path binary_;  // empty: this build's server
    std::unique_ptr<ChildProcess> child_;
    std::string past_log_;
    uint16_t port_ = 0;
    uint64_t file_size_limit_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
uint16_t pick_free_port();
// Resident memory of a process in KiB (VmRSS), 0 if unknown.
uint64_t resident_kib(pid_t pid);

}  // namespace zt::test
