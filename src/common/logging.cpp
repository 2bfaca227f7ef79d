/*
 * Installs one process-wide spdlog logger that writes coloured or plain lines to stdout, plus a
 * target filter read from ZORVIK_LOG that falls back to default_filter when absent or invalid. The
 * logger accepts every level; enabled and write ask the filter under g_mutex, and nothing is
 * written before install_logging succeeds. write formats the target, message and key=value fields,
 * then logs outside the lock.
 */
#include "common/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

// spdlog's Windows sinks write to the console handle directly, past the C runtime's
// stdout; its ANSI sink writes through stdout on every system, so what is redirected
// or captured there sees the log, in order with everything else printed. The compiled
// spdlog builds that sink only for POSIX systems: its definitions come in here.
#if defined(_WIN32) && !defined(SPDLOG_HEADER_ONLY)
#include <spdlog/sinks/ansicolor_sink-inl.h>
#endif

namespace zt::log {
namespace {

// Case-insensitive; "warning" is accepted as well as "warn".
std::optional<Level> parse_level(std::string_view s) {
    std::string lower(s);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Targets must be non-empty and may use only letters, digits, '_' and ':'.
bool valid_target(std::string_view t) {
    return !t.empty() &&
           std::ranges::all_of(t, [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':'; });
}

// "a::b" covers "a::b" and "a::b::c", not "a::bc".
bool target_matches(std::string_view prefix, std::string_view target) {
    // An empty prefix, from a bare level directive, covers every target.
    if (prefix.empty()) return true;
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level l) {
    switch (l) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
        case Level::Off: return spdlog::level::off;
    }
    // Reached only for a value outside the enum.
    return spdlog::level::info;
}

// Upper-case, right-aligned level names: " INFO", " WARN".
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        // Indexed in spdlog's level order, trace to off; critical, the sixth, also prints ERROR.
        static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
        auto name = names[static_cast<int>(msg.level)];
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// g_mutex guards g_filter and g_logger.
std::mutex g_mutex;
Filter g_filter = default_filter();
std::shared_ptr<spdlog::logger> g_logger;

}  // namespace

bool Filter::enabled(Level level, std::string_view target) const {
    // The most specific (longest) matching directive decides.
    const Directive* best = nullptr;
    for (const auto& d : directives) {
        // The >= lets a later directive of equal length replace an earlier one. For
        // "info,app=debug", the target "app::net" takes Debug from "app" and "other" takes Info
        // from the bare level.
        if (target_matches(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
    }
    // No matching directive, or a winning Off, disables the target.
    return best && best->level != Level::Off && level >= best->level;
}

std::optional<Filter> parse_filter(std::string_view text) {
    Filter f;
    text = trim(text);
    if (text.empty()) return std::nullopt;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        auto piece = trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
        // After the last piece pos becomes size + 1, which ends the loop.
        pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            if (auto l = parse_level(piece)) {
                f.directives.push_back({"", *l});
            } else if (valid_target(piece)) {
                // A bare target enables everything for it, from Trace up.
                f.directives.push_back({std::string(piece), Level::Trace});
            } else {
                return std::nullopt;
            }
            continue;
        }
        auto target = trim(piece.substr(0, eq));
        auto level = parse_level(trim(piece.substr(eq + 1)));
        // One bad piece rejects the whole filter.
        if (!level || !valid_target(target)) return std::nullopt;
        f.directives.push_back({std::string(target), *level});
    }
    // Text of only commas and blanks gives no directives and so no filter.
    if (f.directives.empty()) return std::nullopt;
    return f;
}

// By default only targets that kRootTarget covers are enabled, at Info and above.
Filter default_filter() { return Filter{{{std::string(kRootTarget), Level::Info}}}; }

Result<> install_logging() {
    std::lock_guard lock(g_mutex);
    // A second install fails and leaves the first logger in place.
    if (g_logger) return fail("logger already installed");
    try {
        const char* no_color = std::getenv("NO_COLOR");
        // NO_COLOR turns colour off only when it is set to a non-empty value.
        bool colour = !(no_color && *no_color);
        spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(
            colour ? spdlog::color_mode::always : spdlog::color_mode::never);
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
        // '*' is LevelFlag's padded level name; %^ and %$ bound the part the sink colours.
        formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
        sink->set_formatter(std::move(formatter));
        g_logger = std::make_shared<spdlog::logger>("Zorvik_Tavolin", sink);
        // Level filtering happens in g_filter before spdlog is called, so the logger itself passes
        // everything and flushes each line.
        g_logger->set_level(spdlog::level::trace);
        g_logger->flush_on(spdlog::level::trace);
        spdlog::set_default_logger(g_logger);
    } catch (const std::exception& e) {
        return fail(std::string("install logger: ") + e.what());
    }
    const char* env = std::getenv("ZORVIK_LOG");
    if (env) {
        // An unreadable ZORVIK_LOG is ignored and the default filter stays.
        if (auto f = parse_filter(env)) g_filter = *f;
    }
    return {};
}

bool enabled(Level level, std::string_view target) {
    std::lock_guard lock(g_mutex);
    return g_logger && g_filter.enabled(level, target);
}

std::string format_body(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    std::string line;
    line.reserve(target.size() + message.size() + 32);
    line.append(target).append(": ").append(message);
    for (const auto& f : fields) {
        line.append(" ").append(f.key).append("=");
        // Values that are empty or hold a space, tab, quote or '=' are quoted, with quotes and
        // backslashes escaped: a "b" becomes "a \"b\"".
        bool quote = f.value.empty() || f.value.find_first_of(" \t\"=") != std::string::npos;
        if (quote) {
            line.push_back('"');
            for (char c : f.value) {
                if (c == '"' || c == '\\') line.push_back('\\');
                line.push_back(c);
            }
            line.push_back('"');
        } else {
            line.append(f.value);
        }
    }
    return line;
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(g_mutex);
        if (!g_logger || !g_filter.enabled(level, target)) return;
        // The logger is copied out under the lock; formatting and output run without holding
        // g_mutex.
        logger = g_logger;
    }
    logger->log(to_spdlog(level), "{}", format_body(target, message, fields));
}

}  // namespace zt::log
