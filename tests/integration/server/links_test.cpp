// Public links: ranges, caching headers, unknown ids, expiry, restarts.
#include <gtest/gtest.h>

#include <thread>

#include "server_fixture.h"
#include "support/wait.h"

namespace zt::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Checks that the upload succeeded, then parses its JSON with exceptions off. A bad body gives a
// discarded value rather than a throw, so the failed EXPECT is reported instead of the test
// aborting.
json upload_ok(const HttpReply& r) {
    EXPECT_EQ(r.status, 200) << r.body << r.error;
    return json::parse(r.body, nullptr, false);
}

TEST_F(ServerTest, LinksServeByteRangesAndCacheValidators) {
    // png_bytes puts an 8-byte signature before 992 random bytes. That gives the 1000 used in
    // every expected Content-Range and Content-Length.
    const std::string bytes = png_bytes(992, 5);  // 1000 bytes in all
    auto j = upload_ok(upload("screenshot", bytes));
    const std::string link = j["url"];
    // The If-Range and If-None-Match cases compare against the ETag from this plain GET.
    const std::string etag = http_get(link).header("etag");
    ASSERT_FALSE(etag.empty());

    struct Case {
        const char* name;
        std::vector<std::string> headers;
        long status;
        std::string body;
        std::string content_range;
    };
    // Each case lists the request headers and the expected status, body and Content-Range. An
    // empty expected range is what header() must give where the reply carries no range.
    const Case cases[] = {
        {"first bytes", {"Range: bytes=0-99"}, 206, bytes.substr(0, 100), "bytes 0-99/1000"},
        {"middle", {"Range: bytes=500-509"}, 206, bytes.substr(500, 10), "bytes 500-509/1000"},
        {"open end", {"Range: bytes=990-"}, 206, bytes.substr(990), "bytes 990-999/1000"},
        {"suffix", {"Range: bytes=-10"}, 206, bytes.substr(990), "bytes 990-999/1000"},
        {"end past the file is clipped", {"Range: bytes=998-5000"}, 206, bytes.substr(998), "bytes 998-999/1000"},
        {"start past the file", {"Range: bytes=1000-"}, 416, "", "bytes */1000"},
        {"several ranges give everything", {"Range: bytes=0-1,5-6"}, 200, bytes, ""},
        {"stale If-Range gives everything", {"Range: bytes=0-9", "If-Range: \"other\""}, 200, bytes, ""},
        {"matching If-Range keeps the range",
         {"Range: bytes=0-9", "If-Range: " + etag},
         206,
         bytes.substr(0, 10),
         "bytes 0-9/1000"},
        {"cached copy still good", {"If-None-Match: " + etag}, 304, "", ""},
    };
    for (const auto& c : cases) {
        auto r = http_get(link, c.headers);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status != 416) {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
        EXPECT_EQ(r.header("content-range"), c.content_range) << c.name;
        // Every reply, including 304, 416 and the full 200s, must carry the same ETag as the plain
        // GET.
        EXPECT_EQ(r.header("etag"), etag) << c.name;
    }
    auto head = http_get(link, {}, true);
    EXPECT_EQ(head.status, 200);
    // The reported length must be the full 1000 bytes even though no body is compared here.
    EXPECT_EQ(head.header("content-length"), "1000");
    EXPECT_EQ(head.header("accept-ranges"), "bytes");
}

TEST_F(ServerTest, UnknownAndMalformedLinksAreNotFound) {
    // Uploads one real screenshot so each path below can differ from a valid link by one detail.
    auto shot = upload_ok(upload("screenshot", png_bytes(100)));
    const std::string id = shot["id"];
    std::string upper = id;
    // Upper-cases the id; the test expects the server to match ids case-sensitively and answer
    // 404.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The paths are a well-formed but unknown id, the right id under the wrong prefix or
    // extension, a changed case, a shortened id, plain and percent-encoded parent steps toward the
    // database file, that file at the root, and a storage directory path.
    for (const std::string& path :
         std::vector<std::string>{"/s/0123456789abcdef0123456789abcdef.png", "/v/" + id + ".webm", "/s/" + id + ".webm",
                                  "/s/" + upper + ".png", "/s/" + id.substr(1) + ".png", "/s/../items.sqlite3",
                                  "/s/%2e%2e/items.sqlite3", "/items.sqlite3", "/screenshots/" + id + ".png"}) {
        EXPECT_EQ(http_get(url(path)).status, 404) << path;
    }
    // The unchanged path is served, so the 404s above come from the changes and not from a failed
    // upload.
    EXPECT_EQ(http_get(url("/s/" + id + ".png")).status, 200);
}

TEST_F(ServerTest, OnlyTheUploadRoutesTakeBodies) {
    struct Case {
        std::string request;
        std::string status;
    };
    // Raw requests fix the method and body exactly. A wrong method must give 405, and a body on a
    // GET route 413.
    const Case cases[] = {
        {"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "405"},
        {"GET /api/upload/screenshot HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
        {"DELETE /s/0123456789abcdef0123456789abcdef.png HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
        {"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "413"},
    };
    for (const auto& c : cases) {
        // Only the status line prefix is checked; the first 120 characters of the reply are
        // printed on failure.
        std::string reply = raw_exchange(server_->port(), c.request);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status)) << c.request << "\n-> " << reply.substr(0, 120);
    }
}

TEST_F(ServerTest, ExpiredItemsVanishFromLinksAndDisk) {
    // Screenshots expire after 1 s and the sweep runs every second, while videos keep for an hour.
    // So only the screenshot should go within the 5 s waits.
    start_server(
        {{"SCREENSHOT_RETENTION_SECONDS", "1"}, {"VIDEO_RETENTION_SECONDS", "3600"}, {"SWEEP_INTERVAL_SECONDS", "1"}});
    auto shot = upload_ok(upload("screenshot", png_bytes(1000)));
    auto video = upload_ok(upload("video", webm_bytes(1000)));
    auto shot_file = data_dir_ / "screenshots" / (shot["id"].get<std::string>() + ".png");
    EXPECT_TRUE(std::filesystem::exists(shot_file));

    // Polls instead of sleeping a fixed time, since removal depends on when the next sweep runs.
    EXPECT_TRUE(test::wait_until([&] { return http_get(shot["url"]).status == 404; }, 5s))
        << "link still served after expiry";
    EXPECT_TRUE(test::wait_until([&] { return !std::filesystem::exists(shot_file); }, 5s)) << "sweeper left the file";
    EXPECT_EQ(http_get(video["url"]).status, 200) << "the video has not expired";
    auto h = health();
    // The health counters must agree with the disk after the sweep.
    EXPECT_EQ(h["stored_screenshots"], 0);
    EXPECT_EQ(h["stored_videos"], 1);
}

TEST_F(ServerTest, RestartKeepsUnexpiredItemsAndSweepsAtStart) {
    // No periodic sweep during the test: only the start-up sweep can remove anything.
    std::map<std::string, std::string> env = {{"SCREENSHOT_RETENTION_SECONDS", "1"},
                                              {"SWEEP_INTERVAL_SECONDS", "3600"}};
    // Both starts use the same env and the fixture's data_dir_, so the second server sees what the
    // first stored.
    start_server(env);
    const std::string video_bytes = webm_bytes(40'000, 9);
    auto shot = upload_ok(upload("screenshot", png_bytes(1000)));
    auto video = upload_ok(upload("video", video_bytes));
    // stop() returns a status only for a normal exit, so 0 requires the server to exit by itself
    // on SIGTERM.
    EXPECT_EQ(server_->stop(), 0) << "SIGTERM must end the server cleanly";
    // 1200 ms is 200 ms past the screenshot's 1 s retention.
    std::this_thread::sleep_for(1200ms);  // the screenshot's 1 s retention runs out while the server is down

    start_server(env);
    // Checked right after start. With a one-hour sweep interval, only the start-up sweep could
    // have removed the file.
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "screenshots" / (shot["id"].get<std::string>() + ".png")))
        << "start-up sweep must remove the expired screenshot";
    auto got = http_get(url(video["path"].get<std::string>()));
    EXPECT_EQ(got.status, 200);
    // The video must come back byte for byte after the restart.
    EXPECT_EQ(got.body, video_bytes);
    auto h = health();
    EXPECT_EQ(h["stored_videos"], 1);
    EXPECT_EQ(h["stored_screenshots"], 0);
}

TEST(ServerStartup, RefusesToRunWithoutARealKey) {
    TempDir root;
    // Neither value may let the server start. The log must name the key setting but must not
    // contain the test key.
    for (const char* key : {"", "put-own-api-token-in"}) {
        StorageServer server(root / "data", {{"BREVANT_API_KEY", key}});
        EXPECT_FALSE(server.start()) << key;
        EXPECT_NE(server.log().find("BREVANT_API_KEY"), std::string::npos) << server.log();
        EXPECT_EQ(server.log().find(kTestApiKey), std::string::npos);
    }
}

TEST(ServerStartup, SecondServerOnTheSamePortFailsInsteadOfSharingIt) {
    TempDir root;
    StorageServer first(root / "first");
    ASSERT_TRUE(first.start()) << first.log();
    // The second server is forced onto the port the first holds. Start must fail and log that it
    // cannot listen there, instead of both sharing the port.
    StorageServer second(root / "second", {{"LISTEN_ADDR", "127.0.0.1:" + std::to_string(first.port())}});
    EXPECT_FALSE(second.start());
    EXPECT_NE(second.log().find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos)
        << second.log();
}

}  // namespace
}  // namespace zt::test
