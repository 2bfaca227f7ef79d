#include "platform/api/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "common/logging.h"

extern char** environ;

namespace zt::platform {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::platform::shell";

// xdg-open reads a leading dash as an option; a relative path gets "./" instead.
std::string as_argument(const std::string& target) {
    if (!target.empty() && target.front() == '-') return "./" + target;
    return target;
}

}  // namespace

Result<> open_with_default_program(const std::string& path_or_link) {
    if (path_or_link.empty()) return with_context<void>(fail("nothing to open"), "open with default program");
    // An argument vector, never a shell: paths and links reach xdg-open as they are.
    std::string program = "xdg-open";
    std::string argument = as_argument(path_or_link);
    std::vector<char*> argv{program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); err != 0) {
        return std::unexpected(errno_error(err).context("start xdg-open"));
    }
    // Reaped in the background so that no zombie is left behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            log::warn(kLog, "xdg-open failed", {{"status", std::to_string(status)}});
        }
    }).detach();
    return {};
}

}  // namespace zt::platform
