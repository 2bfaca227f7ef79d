/*
 * Creates home, config, data and run under the temporary folder and limits run to its owner. env()
 * returns the variables that point a program at these folders.
 */
#include "support/program_home.h"

#include <filesystem>

namespace zt::test {

ProgramHome::ProgramHome() {
    for (const char* d : {"home", "config", "data", "run"}) std::filesystem::create_directory(*this / d);
    // Replaces run's permissions with owner read, write and execute only.
    std::filesystem::permissions(*this / "run", std::filesystem::perms::owner_all);
}

std::map<std::string, std::optional<std::string>> ProgramHome::env() const {
    // nullopt removes ZORVIK_LOG from the child's environment instead of setting it to an empty
    // value.
    return {{"HOME", (*this / "home").string()},
            {"XDG_CONFIG_HOME", (*this / "config").string()},
            {"XDG_DATA_HOME", (*this / "data").string()},
            {"XDG_RUNTIME_DIR", (*this / "run").string()},
            {"ZORVIK_LOG", std::nullopt},
            {"NO_COLOR", "1"}};
}

}  // namespace zt::test
