/*
 * Starts a program in a forked child with its own environment, working folder and optional
 * file-size limit, and captures its standard output and error in two temporary files. The
 * constructor builds every string and array before fork. A close-on-exec pipe then tells it
 * whether the child failed to start. Once the child is reaped, its decoded status is cached in
 * status_. running, wait_for, send_signal, terminate and kill all check that cache first, so
 * signals go only to a child not yet reaped. The destructor ends a child that may still run and
 * removes both files.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace zt::test {
namespace {

using namespace std::chrono_literals;

// Reduces a raw wait status to one number: the exit code for a normal exit, 128 plus the signal
// for a death by signal (SIGKILL, 9, gives 137), and -1 for anything else.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// mkstemp replaces the six X with a unique suffix and creates the file. The child later opens it
// with O_WRONLY | O_TRUNC and no O_CREAT, so it must already exist; only the path is kept.
std::filesystem::path fresh_output_file(const char* stem) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("zt-") + stem + "-XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    return tmpl;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
    if (options.argv.empty()) throw std::runtime_error("ChildProcess: empty argv");
    out_path_ = fresh_output_file("stdout");
    err_path_ = fresh_output_file("stderr");

    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        const auto eq = kv.find('=');
        if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    for (const auto& [k, v] : options.env) {
        if (v)
            env[k] = *v;
        else
            env.erase(k);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();
    const std::string out = out_path_.string(), err = err_path_.string();
    const rlimit fsize{options.file_size_limit.value_or(RLIM_INFINITY),
                       options.file_size_limit.value_or(RLIM_INFINITY)};

    // The write end closes however the child ends: through O_CLOEXEC on a successful exec, or
    // through _exit otherwise. Only the paths that write errno leave bytes for the parent.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(report[0]);
        // Dies with the test, even when the test crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come, so a
        // changed parent pid makes the child quit at once.
        if (::getppid() != parent) ::_exit(127);
        const int o = ::open(out.c_str(), O_WRONLY | O_TRUNC), e = ::open(err.c_str(), O_WRONLY | O_TRUNC);
        const int in = ::open("/dev/null", O_RDONLY);
        // Standard input reads /dev/null, and output and error go to the two files. A failure here
        // exits with 127 without a report, so the constructor still succeeds and the status later
        // reads 127.
        if (o < 0 || e < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
        if (options.file_size_limit && ::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(127);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            const int code = errno;
            [[maybe_unused]] auto n = ::write(report[1], &code, sizeof(code));
            ::_exit(127);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        const int code = errno;
        [[maybe_unused]] auto n = ::write(report[1], &code, sizeof(code));
        ::_exit(127);
    }
    ::close(report[1]);
    int code = 0;
    // Blocks until the child writes errno or the pipe closes. Zero bytes means exec happened or
    // the child left through an unreported _exit; a full int means the start failed.
    const ssize_t n = ::read(report[0], &code, sizeof(code));
    ::close(report[0]);
    // The failed child is reaped so no zombie is left, and its files are removed here because no
    // destructor runs for a constructor that throws.
    if (n == sizeof(code)) {
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        pid_ = -1;
        std::error_code ec;
        std::filesystem::remove(out_path_, ec);
        std::filesystem::remove(err_path_, ec);
        throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(code));
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) terminate();
    std::error_code ec;
    std::filesystem::remove(out_path_, ec);
    std::filesystem::remove(err_path_, ec);
}

// WNOHANG makes waitpid return 0 while the child runs; the call that reaps it stores the status,
// and later calls answer from that cache.
bool ChildProcess::running() {
    if (status_) return false;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = decode_status(raw);
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (!wait_until([&] { return !running(); }, timeout)) return std::nullopt;
    return status_;
}

void ChildProcess::send_signal(int signal) {
    if (running()) ::kill(pid_, signal);
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
    send_signal(SIGTERM);
    if (auto s = wait_for(grace)) return *s;
    send_signal(SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = decode_status(raw);
    return *status_;
}

int ChildProcess::kill() {
    send_signal(SIGKILL);
    if (!status_) {
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        status_ = decode_status(raw);
    }
    return *status_;
}

::testing::AssertionResult ChildProcess::wait_ready(const std::function<bool()>& ready,
                                                    std::chrono::milliseconds timeout, std::string_view what) {
    bool ended = false;
    auto r = wait_until([&] { return ready() || (ended = !running()); }, timeout, what);
    if (r && !ended) return r;
    // A child that ended may still have made ready true just before it went, so ready is asked
    // once more before reporting failure.
    if (ended && ready()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (ended)
        failure << "the program ended (status " << status_.value_or(-1) << ") before " << std::string(what);
    else
        failure << r.message();
    return failure << "\n" << stderr_text();
}

std::string ChildProcess::stdout_text() const { return read_file(out_path_); }
std::string ChildProcess::stderr_text() const { return read_file(err_path_); }

bool ChildProcess::wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout) const {
    return static_cast<bool>(
        wait_until([&] { return stdout_text().find(needle) != std::string::npos; }, timeout, needle));
}

// On time-out the child gets 500 ms after SIGTERM before SIGKILL, and status stays empty. The
// output is read before the child object removes its files.
RunResult run_process(const ChildOptions& options, std::chrono::milliseconds timeout) {
    ChildProcess child(options);
    RunResult r;
    r.status = child.wait_for(timeout);
    if (!r.status) child.terminate(500ms);
    r.out = child.stdout_text();
    r.err = child.stderr_text();
    return r;
}

}  // namespace zt::test
