#pragma once
// Runs another program for a test: environment overrides, output captured to
// files (readable while it runs), and it never outlives the test.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing {
class AssertionResult;
}

namespace zt::test {

struct ChildOptions {
    // Spelled out so that `{argv, env, cwd}` needs no initializer for the fields after it.
    ChildOptions() = default;
    ChildOptions(std::vector<std::string> argv_, std::map<std::string, std::optional<std::string>> env_ = {},
                 std::optional<std::filesystem::path> cwd_ = std::nullopt)
        : argv(std::move(argv_)), env(std::move(env_)), cwd(std::move(cwd_)) {}

    std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no slash
    // Applied over this process's environment: a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::filesystem::path> cwd;
    // RLIMIT_FSIZE for the child: a disk that fills up, without a small file system.
    std::optional<std::uint64_t> file_size_limit;
};

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const ChildOptions& options);
    // Terminates (SIGTERM, then SIGKILL) and reaps it if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status (128 + signal number when killed by a signal), or nothing on time-out.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // SIGTERM, SIGKILL after `grace`; returns the exit status.
    int terminate(std::chrono::milliseconds grace = std::chrono::seconds(3));
    void send_signal(int signal);

    // Ends it at once, as a crash would; returns the exit status.
    int kill();

    std::string stdout_text() const;
    std::string stderr_text() const;
    // Polls standard output until it contains `needle`.
    bool wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout) const;
    // Waits until `ready` holds; gives up early when the child ends first. The failure
    // message names `what` and carries the child's standard error.
    ::testing::AssertionResult wait_ready(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                                          std::string_view what);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path out_path_, err_path_;
};

struct RunResult {
    std::optional<int> status;  // nothing when it was killed for running too long
    std::string out, err;
};

// Runs to completion (or kills it after `timeout`).
RunResult run_process(const ChildOptions& options, std::chrono::milliseconds timeout);

}  // namespace zt::test
