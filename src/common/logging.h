#pragma once
// Log lines on standard output: UTC time, level, target, message, key=value fields.
// Targets are module paths under "Zorvik_Tavolin" ("Zorvik_Tavolin::audio").
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zt::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error, Off };

struct Field {
    std::string_view key;
    std::string value;
};

inline constexpr std::string_view kRootTarget = "Zorvik_Tavolin";

// One directive: a target prefix (empty = every target) and its most verbose level.
struct Directive {
    std::string target;
    Level level;
};

struct Filter {
    std::vector<Directive> directives;
    bool enabled(Level level, std::string_view target) const;
};

// "info", "Zorvik_Tavolin::stt=debug,warn", ...; nothing when any piece fails to parse.
std::optional<Filter> parse_filter(std::string_view text);
// Info and above from the program's own targets, nothing from libraries.
Filter default_filter();

// Installs the process-wide logger once; the filter comes from ZORVIK_LOG when it parses.
Result<> install_logging();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
// The line as written after the time and level: "target: message k=v ...".
std::string format_body(std::string_view target, std::string_view message, std::initializer_list<Field> fields);

inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
    write(Level::Debug, t, m, f);
}
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
    write(Level::Info, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
    write(Level::Warn, t, m, f);
}
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
    write(Level::Error, t, m, f);
}

}  // namespace zt::log
