/*
 * Turns the arguments after the program name into string views and returns the exit code of the
 * parsed command line.
 */
#include <string_view>
#include <vector>

#include "app/command_line.h"

int main(int argc, char** argv) {
    // With argc 0 the range is empty instead of starting past the end.
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return zt::run_command_line(zt::parse_command_line(args));
}
