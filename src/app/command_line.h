#pragma once
// The command line: `--action NAME` hands one of the program's actions to the running
// instance (starting it first when none runs), so a desktop's own shortcut settings or
// a script can drive it where global key grabs are impossible; `--help`, `--version`.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/dispatcher.h"

namespace zt {

struct RunProgram {};
struct PrintHelp {};
struct PrintVersion {};
struct SendAction {
    std::string name;  // as the running instance understands it
};
struct UsageError {
    std::string message;
};
using CommandLine = std::variant<RunProgram, PrintHelp, PrintVersion, SendAction, UsageError>;

// `args` without the program name.
CommandLine parse_command_line(std::span<const std::string_view> args);

// The action a request word names: the seven names `--action` accepts.
std::optional<DispatchAction> action_named(std::string_view name);

std::string usage_text();

// Does what the command line asks; the process's exit status (0 done, 1 failed,
// 2 bad command line).
int run_command_line(const CommandLine& command);

}  // namespace zt
