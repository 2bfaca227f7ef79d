/*
 * Tests parse_command_line and action_named. Every action name, in both the "--action NAME" and
 * "--action=NAME" forms, must yield SendAction with that name, and no arguments must run the
 * program. -h/--help and --version must print, while malformed, repeated or unknown input must
 * become UsageError. The usage text must also list every action name.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {
namespace {

// Wraps the parser so that braced lists of string_views can be passed directly.
CommandLine parse(std::vector<std::string_view> args) { return parse_command_line(args); }

TEST(CommandLine, ActionsHelpAndVersion) {
    struct Case {
        std::vector<std::string_view> args;
        std::string action;  // empty: not an action
    };
    const std::vector<Case> actions = {
        {{"--action", "screenshot_area"}, "screenshot_area"},
        {{"--action", "screenshot_full"}, "screenshot_full"},
        {{"--action", "video_area"}, "video_area"},
        {{"--action", "video_full"}, "video_full"},
        {{"--action", "transcribe"}, "transcribe"},
        {{"--action", "show"}, "show"},
        {{"--action", "quit"}, "quit"},
        {{"--action=quit"}, "quit"},
    };
    for (const auto& c : actions) {
        const auto parsed = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<SendAction>(parsed)) << c.args[0];
        EXPECT_EQ(std::get<SendAction>(parsed).name, c.action);
        // Each accepted name must also map to a dispatch action, which keeps parsing and dispatch
        // in step.
        EXPECT_TRUE(action_named(c.action).has_value());
    }
    EXPECT_EQ(action_named("quit"), DispatchAction::Exit);
    EXPECT_EQ(action_named("show"), DispatchAction::Show);
    EXPECT_TRUE(std::holds_alternative<RunProgram>(parse({})));
    EXPECT_TRUE(std::holds_alternative<PrintHelp>(parse({"--help"})));
    EXPECT_TRUE(std::holds_alternative<PrintHelp>(parse({"-h"})));
    EXPECT_TRUE(std::holds_alternative<PrintVersion>(parse({"--version"})));
}

TEST(CommandLine, MistakesAreUsageErrors) {
    const std::vector<std::vector<std::string_view>> wrong = {
        {"--action"},                   // no name
        {"--action", "exit"},           // the tray's word, not an action name
        {"--action", "SHOW"},           // names are exact
        {"--action="},                  //
        {"--action", "show", "extra"},  //
        {"--action", "show", "--action", "quit"},
        {"--frobnicate"},
        {"--help", "--version"},
        {"show"},
    };
    for (const auto& args : wrong) {
        const auto parsed = parse(args);
        // The message shows the first argument and the count, because several cases start with the
        // same word.
        EXPECT_TRUE(std::holds_alternative<UsageError>(parsed)) << args[0] << " (" << args.size() << " args)";
    }
    // The names a user may give are all in the help, so an unknown one can be corrected.
    const std::string usage = usage_text();
    for (const char* name :
         {"screenshot_area", "screenshot_full", "video_area", "video_full", "transcribe", "show", "quit"}) {
        // Each name must sit on its own line after two spaces, as in "  show\n".
        EXPECT_NE(usage.find(std::string("  ") + name + "\n"), std::string::npos) << name;
    }
    // The tray's word is rejected by the dispatch lookup too, not just by the parser.
    EXPECT_EQ(action_named("exit"), std::nullopt);
}

}  // namespace
}  // namespace zt
