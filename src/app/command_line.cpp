/*
 * Turns command-line words into one CommandLine alternative and carries it out. run_command_line
 * starts the program, prints help or the version, reports a usage error, or hands a named action
 * to the running instance. The instance's answer becomes the exit status 0, 1 or 2.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/startup.h"
#include "platform/api/single_instance.h"

namespace zt {
namespace {

// The single table of action names: parsing, lookup and the help list all read it. Adding an entry
// here makes the name both accepted and listed, and the count in the array's type must grow with
// it.
constexpr std::array<std::pair<std::string_view, DispatchAction>, 7> kActions{{
    {"screenshot_area", DispatchAction::ScreenshotArea},
    {"screenshot_full", DispatchAction::ScreenshotFull},
    {"video_area", DispatchAction::VideoArea},
    {"video_full", DispatchAction::VideoFull},
    {"transcribe", DispatchAction::Transcribe},
    {"show", DispatchAction::Show},
    {"quit", DispatchAction::Exit},
}};

// A program started by the action itself needs a moment: fonts, configuration,
// hardware detection and the window come first.
constexpr auto kStartPatience = std::chrono::seconds(30);

std::string action_list() {
    std::string list;
    for (const auto& [name, action] : kActions) list += fmt::format("  {}\n", name);
    return list;
}

}  // namespace

// A linear search over the table; any name not spelled exactly as listed gives nullopt.
std::optional<DispatchAction> action_named(std::string_view name) {
    for (const auto& [n, action] : kActions) {
        if (n == name) return action;
    }
    return std::nullopt;
}

std::string usage_text() {
    return fmt::format(
        "Usage: zorvik-tavolin [--action ACTION]\n"
        "\n"
        "Screenshots, screen recording with offline transcription, uploads to your own server.\n"
        "Without options, starts the program (or shows the window of the one already running).\n"
        "\n"
        "  --action ACTION  hand ACTION to the running program, starting it first when none\n"
        "                   runs; bind these commands to keys in your desktop's settings\n"
        "  --help           show this help\n"
        "  --version        show the version\n"
        "\n"
        "Actions:\n{}",
        action_list());
}

// --help and --version must stand alone, and --action takes its name either as the next argument
// or after '='. For example, ["--action", "show"] gives SendAction{"show"}, while ["--help", "x"]
// falls through to the unexpected-arguments error.
CommandLine parse_command_line(std::span<const std::string_view> args) {
    if (args.empty()) return RunProgram{};
    const std::string_view first = args[0];
    if (args.size() == 1 && (first == "--help" || first == "-h")) return PrintHelp{};
    if (args.size() == 1 && (first == "--version" || first == "-V")) return PrintVersion{};

    std::optional<std::string_view> name;
    if (first == "--action" && args.size() == 2) {
        name = args[1];
    } else if (first.starts_with("--action=") && args.size() == 1) {
        name = first.substr(std::string_view("--action=").size());
    } else if (first == "--action" && args.size() == 1) {
        return UsageError{"--action needs the name of an action"};
    } else {
        // Joins the arguments with single spaces, e.g. "-x y" for ["-x", "y"].
        std::string shown;
        for (std::string_view a : args) shown += fmt::format("{}{}", shown.empty() ? "" : " ", a);
        return UsageError{fmt::format("unexpected arguments: {}", shown)};
    }
    // A misspelt name is rejected here, before any instance is contacted or started.
    if (!action_named(*name)) return UsageError{fmt::format("unknown action \"{}\"", *name)};
    return SendAction{std::string(*name)};
}

int run_command_line(const CommandLine& command) {
    if (std::holds_alternative<RunProgram>(command)) return run_app();
    if (std::holds_alternative<PrintHelp>(command)) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (std::holds_alternative<PrintVersion>(command)) {
        std::printf("zorvik-tavolin %s\n", ZT_VERSION);
        return 0;
    }
    // Prints the message followed by the full help to stderr.
    if (const auto* error = std::get_if<UsageError>(&command)) {
        std::fprintf(stderr, "zorvik-tavolin: %s\n\n%s", error->message.c_str(), usage_text().c_str());
        return 2;
    }

    const std::string& name = std::get<SendAction>(command).name;
    platform::RequestOutcome outcome = platform::RequestOutcome::NobodyAnswers;
    if (action_named(name) == DispatchAction::Exit) {
        // Nothing runs, so nothing is left to quit: starting the program would be absurd.
        outcome = platform::send_to_running_instance(name);
        if (outcome == platform::RequestOutcome::NobodyAnswers) return 0;
    } else {
        // Any other action may start the program and waits up to kStartPatience for an answer. An
        // error here exits with 1 and leaves outcome unused.
        auto sent = platform::send_starting_instance(name, kStartPatience);
        if (!sent) {
            std::fprintf(stderr, "zorvik-tavolin: %s\n", sent.error().chain().c_str());
            return 1;
        }
        outcome = *sent;
    }
    switch (outcome) {
        case platform::RequestOutcome::Taken: return 0;
        case platform::RequestOutcome::NotUnderstood:
            std::fprintf(stderr, "zorvik-tavolin: the running program does not know the action \"%s\"\n", name.c_str());
            return 2;
        case platform::RequestOutcome::NobodyAnswers: break;
    }
    // Reached only for NobodyAnswers from the starting send, because a quit that nobody answered
    // has already returned 0.
    std::fprintf(stderr, "zorvik-tavolin: the program did not answer\n");
    return 1;
}

}  // namespace zt
