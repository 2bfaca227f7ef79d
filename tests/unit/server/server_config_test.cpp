/*
 * Tests how the server reads its settings from environment variables: defaults, trimming,
 * overrides, refusals with their messages, and parsing of the listen address. Each test builds a
 * map of variables, and load turns it into the lookup function load_server_config takes. The
 * resulting ServerConfig is checked directly, or through connection_limits, which derives the
 * connection limits from it.
 */
#include <gtest/gtest.h>

#include <map>

#include "server/http_routes.h"
#include "server/server_config.h"

namespace zt::server {
namespace {

using Env = std::map<std::string, std::string>;

Result<ServerConfig> load(Env env) {
    // The lookup returns nullopt for names not in the map; env is captured by value, so the
    // function keeps its own copy.
    return load_server_config([env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

Env minimal() {
    // Only the public URL and the API key are required; each test starts from these two.
    return {{"PUBLIC_BASE_URL", "http://203.0.113.5:8080"}, {"BREVANT_API_KEY", "zorvik_0123456789abcdef01234567"}};
}

TEST(ServerConfig, DefaultsWhenOnlyRequiredValuesAreSet) {
    auto c = load(minimal());
    ASSERT_TRUE(c) << c.error().chain();
    EXPECT_EQ(c->public_base_url, "http://203.0.113.5:8080");
    EXPECT_EQ(c->listen, (ListenAddress{"0.0.0.0", 8080}));
    EXPECT_EQ(c->data_dir, "/data");
    EXPECT_EQ(c->max_screenshot_bytes, 50ull * 1024 * 1024);
    EXPECT_EQ(c->max_video_bytes, 2ull * 1024 * 1024 * 1024);
    EXPECT_EQ(c->screenshot_retention, std::chrono::hours(24 * 30));
    EXPECT_EQ(c->video_retention, std::chrono::hours(24 * 3));
    EXPECT_EQ(c->header_timeout, std::chrono::seconds(10));
    EXPECT_EQ(c->min_transfer_rate, 16u * 1024);
    EXPECT_EQ(c->max_connections_per_client, 32u);
}

TEST(ServerConfig, TrimsKeyAndTrailingSlashesAndReadsOverrides) {
    Env env = minimal();
    env["PUBLIC_BASE_URL"] = " https://files.example.org// ";
    env["BREVANT_API_KEY"] = "  key-with-blanks \n";
    env["LISTEN_ADDR"] = "127.0.0.1:9000";
    env["DATA_DIR"] = "/srv/zorvik";
    env["MAX_SCREENSHOT_BYTES"] = "1000";
    env["MAX_VIDEO_BYTES"] = "2000";
    env["SCREENSHOT_RETENTION_SECONDS"] = "5";
    env["VIDEO_RETENTION_SECONDS"] = "7";
    env["SWEEP_INTERVAL_SECONDS"] = "1";
    env["READ_TIMEOUT_SECONDS"] = "2";
    env["WORKER_THREADS"] = "";  // blank is unset
    env["HEADER_TIMEOUT_SECONDS"] = "3";
    env["MIN_TRANSFER_BYTES_PER_SECOND"] = "100";
    env["MAX_CONNECTIONS"] = "50";
    env["MAX_CONNECTIONS_PER_CLIENT"] = "0";  // no cap, as behind a proxy
    env["MAX_QUEUED_REQUESTS"] = "5";
    auto c = load(env);
    ASSERT_TRUE(c) << c.error().chain();
    // Blanks around the URL are trimmed, and then every trailing slash is removed. The key loses
    // its surrounding blanks and the newline.
    EXPECT_EQ(c->public_base_url, "https://files.example.org");
    EXPECT_EQ(c->api_key, "key-with-blanks");
    EXPECT_EQ(c->listen, (ListenAddress{"127.0.0.1", 9000}));
    EXPECT_EQ(c->data_dir, "/srv/zorvik");
    EXPECT_EQ(c->max_bytes(MediaKind::Screenshot), 1000u);
    EXPECT_EQ(c->max_bytes(MediaKind::Video), 2000u);
    EXPECT_EQ(c->retention(MediaKind::Screenshot), std::chrono::seconds(5));
    EXPECT_EQ(c->retention(MediaKind::Video), std::chrono::seconds(7));
    EXPECT_EQ(c->sweep_interval, std::chrono::seconds(1));
    EXPECT_EQ(c->read_timeout, std::chrono::seconds(2));
    // 64 is the default, since the blank WORKER_THREADS counts as unset.
    EXPECT_EQ(c->worker_threads, 64u);
    // connection_limits carries the connection settings over and sets slack to the read time-out.
    auto limits = connection_limits(*c);
    EXPECT_EQ(limits.header_timeout, std::chrono::seconds(3));
    EXPECT_EQ(limits.min_bytes_per_second, 100u);
    EXPECT_EQ(limits.slack, std::chrono::seconds(2)) << "a client may bank no more than the read time-out";
    EXPECT_EQ(limits.max_connections, 50u);
    EXPECT_EQ(limits.max_per_client, 0u);
    EXPECT_EQ(limits.max_queued, 5u);
    EXPECT_EQ(limits.workers, 64u);
}

TEST(ServerConfig, RefusesMissingOrUnusableValues) {
    struct Case {
        const char* name;
        const char* value;  // nullptr removes the variable
        const char* expected_words;
    };
    // Each case starts from the minimal set and changes one variable; the error must contain the
    // given words. A blank-only key counts as unset and placeholder values are refused. Numbers
    // must be plain decimals without units, and zero is refused for these limits, unlike
    // MAX_CONNECTIONS_PER_CLIENT above.
    const Case cases[] = {
        {"BREVANT_API_KEY", nullptr, "BREVANT_API_KEY is not set"},
        {"BREVANT_API_KEY", "   ", "BREVANT_API_KEY is not set"},
        {"BREVANT_API_KEY", "put-own-api-token-in", "placeholder"},
        {"PUBLIC_BASE_URL", nullptr, "PUBLIC_BASE_URL is not set"},
        {"PUBLIC_BASE_URL", "files.example.org", "http:// or https://"},
        {"PUBLIC_BASE_URL", "http://", "http:// or https://"},
        {"PUBLIC_BASE_URL", "http://YOUR_SERVER_IP:8080", "placeholder"},
        {"LISTEN_ADDR", "8080", "LISTEN_ADDR"},
        {"MAX_VIDEO_BYTES", "2GiB", "MAX_VIDEO_BYTES"},
        {"MAX_SCREENSHOT_BYTES", "0", "MAX_SCREENSHOT_BYTES"},
        {"MAX_SCREENSHOT_BYTES", "-5", "MAX_SCREENSHOT_BYTES"},
        {"SCREENSHOT_RETENTION_SECONDS", "0", "SCREENSHOT_RETENTION_SECONDS"},
        {"WORKER_THREADS", "100000", "WORKER_THREADS"},
        {"HEADER_TIMEOUT_SECONDS", "0", "HEADER_TIMEOUT_SECONDS"},
        {"MIN_TRANSFER_BYTES_PER_SECOND", "0", "MIN_TRANSFER_BYTES_PER_SECOND"},
        {"MAX_CONNECTIONS", "0", "MAX_CONNECTIONS"},
        {"MAX_QUEUED_REQUESTS", "none", "MAX_QUEUED_REQUESTS"},
    };
    for (const auto& c : cases) {
        Env env = minimal();
        if (c.value) {
            env[c.name] = c.value;
        } else {
            env.erase(c.name);
        }
        auto r = load(env);
        ASSERT_FALSE(r) << c.name << "=" << (c.value ? c.value : "(unset)");
        EXPECT_NE(r.error().chain().find(c.expected_words), std::string::npos) << r.error().chain();
    }
}

TEST(ServerConfig, ParsesListenAddresses) {
    struct Case {
        const char* text;
        std::optional<ListenAddress> expected;
    };
    const Case cases[] = {
        {"0.0.0.0:8080", ListenAddress{"0.0.0.0", 8080}},
        {"127.0.0.1:1", ListenAddress{"127.0.0.1", 1}},
        {"[::]:8080", ListenAddress{"::", 8080}},
        {"[::1]:65535", ListenAddress{"::1", 65535}},
        {":8080", ListenAddress{"0.0.0.0", 8080}},
        {"localhost:80", ListenAddress{"localhost", 80}},
        {"::1:8080", std::nullopt},
        {"0.0.0.0:0", std::nullopt},
        {"0.0.0.0:65536", std::nullopt},
        {"0.0.0.0:", std::nullopt},
        {"0.0.0.0:80x", std::nullopt},
        {"[::1:80", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_listen_address(c.text);
        if (c.expected) {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(*r, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(r) << c.text;
        }
    }
}

}  // namespace
}  // namespace zt::server
