/*
 * Turns environment variables into a ServerConfig. Each setting is looked up through an EnvLookup,
 * trimmed, and treated as unset when blank, so the struct's defaults stand unless a value is
 * given. The public base URL and API key are required and checked first; numbers and durations are
 * optional, parsed against a lower bound, and replace the default only when they parse. The first
 * bad setting ends loading with a message naming its variable, and later settings are not read.
 * process_environment supplies getenv as the lookup.
 */
#include "server/server_config.h"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

namespace zt::server {

namespace {

// Strips spaces, tabs, CR and LF from the two ends only; blanks inside the text stay.
std::string trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Blank counts as unset: compose passes "VAR=" through as an empty value.
std::optional<std::string> value_of(const EnvLookup& env, const std::string& name) {
    auto v = env(name);
    if (!v) return std::nullopt;
    std::string t = trim(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

// from_chars takes no sign, blanks or trailing text and reports overflow as an error. For example,
// "10k" stops at 'k', so ptr misses the end and fails, and "0" with min_value 1 fails on the
// bound.
Result<uint64_t> parse_unsigned(const std::string& name, const std::string& text, uint64_t min_value) {
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size() || v < min_value) {
        return fail(fmt::format("{} must be a whole number of at least {}, got \"{}\"", name, min_value, text));
    }
    return v;
}

// out keeps its prior value (the default) when the variable is unset or blank, and is written only
// after a successful parse.
Result<> read_unsigned(const EnvLookup& env, const std::string& name, uint64_t min_value, uint64_t& out) {
    auto v = value_of(env, name);
    if (!v) return {};
    auto n = parse_unsigned(name, *v, min_value);
    if (!n) return std::unexpected(n.error());
    out = *n;
    return {};
}

// Seeding n with the current count keeps the default when the variable is unset; the minimum of 1
// rules out a zero duration.
Result<> read_seconds(const EnvLookup& env, const std::string& name, std::chrono::seconds& out) {
    uint64_t n = static_cast<uint64_t>(out.count());
    if (auto r = read_unsigned(env, name, 1, n); !r) return r;
    out = std::chrono::seconds(static_cast<int64_t>(n));
    return {};
}

Result<std::string> read_public_base_url(const EnvLookup& env) {
    auto url = value_of(env, "PUBLIC_BASE_URL");
    if (!url) {
        return fail(
            "PUBLIC_BASE_URL is not set: put the address clients use to reach this server "
            "into .env, for example PUBLIC_BASE_URL=http://203.0.113.5:8080");
    }
    std::string u = *url;
    while (!u.empty() && u.back() == '/') u.pop_back();
    bool http = u.starts_with("http://") && u.size() > 7;
    bool https = u.starts_with("https://") && u.size() > 8;
    if (!http && !https) {
        return fail(fmt::format("PUBLIC_BASE_URL must start with http:// or https://, got \"{}\"", *url));
    }
    // The placeholder host is rejected wherever it appears in the URL, not just as the whole host.
    if (u.find(kPlaceholderHost) != std::string::npos) {
        return fail(
            fmt::format("PUBLIC_BASE_URL still holds the placeholder {}: put this server's real "
                        "address there",
                        kPlaceholderHost));
    }
    return u;
}

Result<std::string> read_api_key(const EnvLookup& env) {
    auto key = value_of(env, "BREVANT_API_KEY");
    if (!key) return fail("BREVANT_API_KEY is not set: put the API key from the program's settings into .env");
    // The comparison runs on the trimmed key, so the placeholder padded with spaces is still
    // caught.
    if (*key == kPlaceholderApiKey) {
        return fail(
            fmt::format("BREVANT_API_KEY is still the placeholder \"{}\": generate a key in the "
                        "program's settings and put it into .env",
                        kPlaceholderApiKey));
    }
    return *key;
}

}  // namespace

Result<ListenAddress> parse_listen_address(std::string_view text) {
    std::string t = trim(text);
    auto bad = [&] { return fail(fmt::format("LISTEN_ADDR must look like 0.0.0.0:8080 or [::]:8080, got \"{}\"", t)); };
    // The last colon separates the port, so "[::]:8080" splits into "[::]" and "8080".
    size_t colon = t.rfind(':');
    if (colon == std::string::npos) return bad();
    std::string host = t.substr(0, colon);
    std::string port_text = t.substr(colon + 1);
    if (host.starts_with('[')) {
        // A size below 3 rejects "[]", which has no address between the brackets.
        if (!host.ends_with(']') || host.size() < 3) return bad();
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return bad();  // a bare IPv6 address needs brackets
    }
    // ":8080" leaves the host empty, and that means every IPv4 interface.
    if (host.empty()) host = "0.0.0.0";
    unsigned port = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Parsing into unsigned makes "-1" fail; 0 and anything above 65535 are rejected before the
    // narrowing cast.
    if (port_text.empty() || ec != std::errc() || ptr != port_text.data() + port_text.size() || port == 0 ||
        port > 65535) {
        return bad();
    }
    return ListenAddress{host, static_cast<uint16_t>(port)};
}

// The URL is checked before the key, so when both are missing only the URL is reported.
Result<ServerConfig> load_server_config(const EnvLookup& env) {
    ServerConfig c;
    auto url = read_public_base_url(env);
    if (!url) return std::unexpected(url.error());
    c.public_base_url = *url;
    auto key = read_api_key(env);
    if (!key) return std::unexpected(key.error());
    c.api_key = *key;

    if (auto listen = value_of(env, "LISTEN_ADDR")) {
        auto a = parse_listen_address(*listen);
        if (!a) return std::unexpected(a.error());
        c.listen = *a;
    }
    if (auto dir = value_of(env, "DATA_DIR")) c.data_dir = *dir;

    if (auto r = read_unsigned(env, "MAX_SCREENSHOT_BYTES", 1, c.max_screenshot_bytes); !r)
        return std::unexpected(r.error());
    if (auto r = read_unsigned(env, "MAX_VIDEO_BYTES", 1, c.max_video_bytes); !r) return std::unexpected(r.error());
    if (auto r = read_seconds(env, "SCREENSHOT_RETENTION_SECONDS", c.screenshot_retention); !r)
        return std::unexpected(r.error());
    if (auto r = read_seconds(env, "VIDEO_RETENTION_SECONDS", c.video_retention); !r) return std::unexpected(r.error());
    if (auto r = read_seconds(env, "SWEEP_INTERVAL_SECONDS", c.sweep_interval); !r) return std::unexpected(r.error());
    if (auto r = read_seconds(env, "READ_TIMEOUT_SECONDS", c.read_timeout); !r) return std::unexpected(r.error());
    // Reading into a uint64_t and capping at 1024 before the cast keeps the narrowing to unsigned
    // lossless; the minimum is 2.
    uint64_t threads = c.worker_threads;
    if (auto r = read_unsigned(env, "WORKER_THREADS", 2, threads); !r) return std::unexpected(r.error());
    if (threads > 1024) return fail(fmt::format("WORKER_THREADS must be at most 1024, got {}", threads));
    c.worker_threads = static_cast<unsigned>(threads);
    if (auto r = read_seconds(env, "HEADER_TIMEOUT_SECONDS", c.header_timeout); !r) return std::unexpected(r.error());
    if (auto r = read_unsigned(env, "MIN_TRANSFER_BYTES_PER_SECOND", 1, c.min_transfer_rate); !r)
        return std::unexpected(r.error());
    if (auto r = read_unsigned(env, "MAX_CONNECTIONS", 1, c.max_connections); !r) return std::unexpected(r.error());
    // The minimum here is 0 because 0 is the setting for no per-client cap.
    if (auto r = read_unsigned(env, "MAX_CONNECTIONS_PER_CLIENT", 0, c.max_connections_per_client); !r)
        return std::unexpected(r.error());
    if (auto r = read_unsigned(env, "MAX_QUEUED_REQUESTS", 1, c.max_queued_requests); !r)
        return std::unexpected(r.error());
    return c;
}

EnvLookup process_environment() {
    // getenv runs on every lookup, so each call sees the environment as it is at that moment.
    return [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

}  // namespace zt::server
