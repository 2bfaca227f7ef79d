// The client against the real zorvik-storage, a closed port, a silent listener
// and a stub for answers the real server never gives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "common/utf8.h"
#include "storage/server_client.h"
#include "stub_http_server.h"
#include "support/http_probe.h"
#include "support/storage_server.h"
#include "support/temp_dir.h"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::kTestApiKey;

// The magic prefix, followed by size bytes taken from the low 8 bits of an mt19937 seeded with
// seed. The total is therefore magic.size() + size: png(100) gives 108 bytes, webm(100) gives 104,
// and equal seeds give equal bytes.
std::vector<std::uint8_t> signed_bytes(std::string_view magic, size_t size, unsigned seed) {
    std::vector<std::uint8_t> v(magic.begin(), magic.end());
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size; ++i) v.push_back(static_cast<std::uint8_t>(rng()));
    return v;
}
std::vector<std::uint8_t> png(size_t size, unsigned seed = 1) { return signed_bytes("\x89PNG\r\n\x1a\n", size, seed); }
std::vector<std::uint8_t> webm(size_t size, unsigned seed = 1) { return signed_bytes("\x1a\x45\xdf\xa3", size, seed); }

// If build_client rejects the address or key, the error chain is recorded as a non-fatal test
// failure.
ServerClient client_for(const std::string& url, const std::string& key) {
    auto c = build_client(url, key);
    EXPECT_TRUE(c) << c.error().chain();
    return std::move(*c);
}

// SetUp starts a server on a data folder inside a temporary directory. start() lets a test swap in
// one with extra environment; the assignment drops the old object before the new one's start()
// runs.
class RealServer : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void start(std::map<std::string, std::string> env) {
        server_ = std::make_unique<test::StorageServer>(root_ / "data", std::move(env));
        ASSERT_TRUE(server_->start()) << server_->log();
    }
    // upload_video takes a path, so video bytes go to a file under root_ first; writing the same
    // name again overwrites that file.
    std::filesystem::path write_webm(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        auto p = root_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    test::TempDir root_;
    std::unique_ptr<test::StorageServer> server_;
};

TEST_F(RealServer, HealthCheckWithBlanksAndSlashesAroundTheAddress) {
    // The client must trim the blanks and trailing slashes around the address to reach /health.
    // rfind(…, 0) == 0 checks only that the connected text begins with the expected words.
    auto health = check_health(client_for("  " + server_->base_url() + "// ", kTestApiKey));
    ASSERT_TRUE(health) << health.error().chain();
    EXPECT_EQ(health->status, "ok");
    EXPECT_EQ(health->stored_screenshots, 0u);
    EXPECT_EQ(health_connected_text(*health).rfind(
                  "Подключено (v" + health->version + ") • скриншотов: 0, видео: 0, 0.00 МБ", 0),
              0u);
}

TEST_F(RealServer, UploadsComeBackThroughTheirLinks) {
    // The key is padded with blanks and the upload still succeeds, so the client trims the key
    // too.
    auto client = client_for(server_->base_url() + "/", std::string(" ") + kTestApiKey + " ");
    const auto shot = png(150'000, 3);
    auto s = upload_screenshot(client, shot);
    ASSERT_TRUE(s) << s.error().chain();
    EXPECT_EQ(s->kind, "screenshot");
    EXPECT_EQ(s->size_bytes, shot.size());
    EXPECT_EQ(s->expires_at - s->created_at, std::chrono::hours(24 * 30));
    EXPECT_EQ(test::http_get(s->url).body, std::string(shot.begin(), shot.end()));

    const auto video = webm(3'000'000, 4);  // over 1 MiB: curl asks with Expect: 100-continue
    // The link must serve the same bytes, and the id must differ from the screenshot's.
    auto v = upload_video(client, write_webm("video_2026-03-01_09-15-02.webm", video));
    ASSERT_TRUE(v) << v.error().chain();
    EXPECT_EQ(v->kind, "video");
    EXPECT_EQ(v->size_bytes, video.size());
    EXPECT_EQ(v->expires_at - v->created_at, std::chrono::hours(24 * 3));
    EXPECT_EQ(test::http_get(v->url).body, std::string(video.begin(), video.end()));
    EXPECT_NE(s->id, v->id);
}

TEST_F(RealServer, RefusalsCarryStatusAndBody) {
    // Video is capped at 1000 bytes, so webm(5000) is refused. Each message is the kind's prefix,
    // the status line, then the server's own text; the 413 text quotes the limit.
    start({{"MAX_VIDEO_BYTES", "1000"}});
    const std::string key_text = "Неверный или отсутствующий API-ключ (X-API-Key)";
    struct Case {
        const char* name;
        std::string key;
        bool video;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"wrong key", "zorvik_wrong", false, png(100), "Ошибка загрузки скриншота (401 Unauthorized): " + key_text},
        {"blank key sends no header", "   ", false, png(100),
         "Ошибка загрузки скриншота (401 Unauthorized): " + key_text},
        {"wrong key on video", "nope", true, webm(100), "Ошибка загрузки видео (401 Unauthorized): " + key_text},
        {"video over the server's limit", kTestApiKey, true, webm(5000),
         "Ошибка загрузки видео (413 Payload Too Large): Файл больше допустимого размера (1000 байт)"},
        {"not a PNG", kTestApiKey, false, webm(100),
         "Ошибка загрузки скриншота (415 Unsupported Media Type): Файл не является PNG"},
    };
    for (const auto& c : cases) {
        // A new client for each case, because each case brings its own key.
        auto client = client_for(server_->base_url(), c.key);
        auto r = c.video ? upload_video(client, write_webm("v.webm", c.bytes)) : upload_screenshot(client, c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
}

TEST_F(RealServer, VideoUploadKeepsClientMemoryFlat) {
    // The same sparse 256 MiB source as the server-side test, but here the sampled process is the
    // test itself, that is, the client; its growth must stay under 32 MiB.
    constexpr std::uint64_t kSize = 256ull << 20;
    auto path = root_ / "long.webm";
    std::ofstream(path, std::ios::binary).write("\x1a\x45\xdf\xa3", 4);
    std::filesystem::resize_file(path, kSize);  // sparse: no disk used for the source

    std::atomic<bool> done = false;
    const std::uint64_t before = test::resident_kib(getpid());
    std::uint64_t peak = before;
    std::jthread sampler([&] {
        while (!done) {
            peak = std::max(peak, test::resident_kib(getpid()));
            std::this_thread::sleep_for(20ms);
        }
    });
    auto r = upload_video(client_for(server_->base_url(), kTestApiKey), path);
    done = true;
    sampler.join();
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->size_bytes, kSize);
    EXPECT_LT(peak - before, 32u * 1024) << "client grew from " << before << " KiB to " << peak << " KiB";
}

TEST(ServerClientErrors, MissingVideoFileIsAReadError) {
    // The failure comes from reading the file: the message names the path, and the chain carries
    // the operating system's "No such file" text.
    auto r = upload_video(client_for("http://127.0.0.1:9", "k"), "/nonexistent/video_1.webm");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read video /nonexistent/video_1.webm");
    EXPECT_NE(r.error().chain().find("No such file"), std::string::npos) << r.error().chain();
}

TEST(ServerClientErrors, ClosedPort) {
    // Nothing listens on a port that was free a moment ago. The messages show base without the
    // blanks and slash that were handed to client_for.
    const std::string base = "http://127.0.0.1:" + std::to_string(test::pick_free_port());
    auto client = client_for("  " + base + "/ ", "k");
    auto h = check_health(client);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), "Не удалось подключиться к " + base + " (сервер не запущен или порт закрыт)");

    auto up = upload_screenshot(client, png(10));
    ASSERT_FALSE(up);
    // For an upload, the message is the method and the full URL, and the HTTP client's text is
    // kept as the cause.
    EXPECT_EQ(up.error().message(), "POST " + base + "/api/upload/screenshot");
    ASSERT_NE(up.error().cause(), nullptr) << "the HTTP client's text is kept as the cause";
}

TEST(ServerClientErrors, ServerThatNeverAnswersTimesOutAfterFiveSeconds) {
    // Connections complete in the kernel's backlog, but nobody ever reads them.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so bind takes any free port and getsockname reads the chosen one back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // The whole call is timed: at least 4.9 s, so the 5-second limit was really waited out, and
    // under 9 s, so it did not hang.
    auto started = std::chrono::steady_clock::now();
    auto h = check_health(client_for(base, "k"));
    auto took = std::chrono::steady_clock::now() - started;
    ::close(fd);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), "Таймаут подключения к " + base + " (>5 сек)");
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 9s);
}

// The stub answers once with a canned reply. Non-2xx statuses report the status line; HTML, or
// JSON lacking the count fields, is reported as bad JSON. Every request must be GET /health and
// must not carry the key.
TEST(ServerClientStub, HealthAnswersThatAreNotHealthy) {
    struct Case {
        std::string answer;
        std::string message;
    };
    const Case cases[] = {
        {test::http_answer("503 Service Unavailable", "text/plain", "down"),
         "Сервер ответил ошибкой HTTP 503 Service Unavailable"},
        {test::http_answer("404 Not Found", "text/html", "<h1>nginx</h1>"),
         "Сервер ответил ошибкой HTTP 404 Not Found"},
        {test::http_answer("200 OK", "text/html", "<h1>Welcome to nginx!</h1>"), "Некорректный JSON ответ /health"},
        {test::http_answer("200 OK", "application/json", R"({"status":"ok","version":"1"})"),
         "Некорректный JSON ответ /health"},
    };
    for (const auto& c : cases) {
        test::StubHttpServer stub(c.answer);
        auto h = check_health(client_for(stub.base_url(), "secret-key"));
        ASSERT_FALSE(h) << c.message;
        EXPECT_EQ(h.error().message(), c.message);
        std::string req = stub.last_request();
        EXPECT_TRUE(req.starts_with("GET /health HTTP/1.1\r\n")) << req;
        EXPECT_EQ(req.find("secret-key"), std::string::npos) << "the health check must not send the key";
    }
}

TEST(ServerClientStub, NonHttpAnswerIsANetworkError) {
    // A reply that is not HTTP fails inside the HTTP client. The message is the network prefix
    // with the full /health URL, followed by the client's own text.
    test::StubHttpServer stub("SSH-2.0-OpenSSH_9.2\r\n\r\n");
    auto h = check_health(client_for(stub.base_url() + "/", "k"));
    ASSERT_FALSE(h);
    const std::string prefix = "Ошибка сети (" + stub.base_url() + "/health): ";
    EXPECT_TRUE(h.error().message().starts_with(prefix)) << h.error().message();
    EXPECT_GT(h.error().message().size(), prefix.size()) << "the HTTP client's own text follows";
}

// A proxy's error page can be of any size: the client reads a bounded start of it
// and the message shows a shorter, whole-character piece.
TEST(ServerClientStub, HugeRefusalBodyIsReadOnlyInPart) {
    // 32 MiB of one-byte "x" units or two-byte "ж" units. The message must stay under 1024 bytes,
    // end in "…" and be valid UTF-8, so a cut never splits "ж".
    for (const std::string unit : {"x", "ж"}) {
        std::string page = "<html>";
        while (page.size() < (32u << 20)) page += unit;
        test::StubHttpServer stub(test::http_answer("502 Bad Gateway", "text/html", page));
        auto r = upload_screenshot(client_for(stub.base_url(), "k"), png(10));
        ASSERT_FALSE(r);
        const std::string& m = r.error().message();
        EXPECT_TRUE(m.starts_with("Ошибка загрузки скриншота (502 Bad Gateway): <html>" + unit + unit))
            << m.substr(0, 200);
        EXPECT_LT(m.size(), 1024u);
        EXPECT_TRUE(m.ends_with("…"));
        EXPECT_TRUE(is_valid_utf8(m));
    }
}

TEST(ServerClientStub, UploadAnswerLackingExpiryIsAParseFailure) {
    // The JSON has every field except expires_at, and the error chain must name that missing
    // field.
    test::StubHttpServer stub(test::http_answer(
        "200 OK", "application/json",
        R"({"id":"a","kind":"screenshot","path":"/s/a.png","url":"http://x/s/a.png","size_bytes":10,"created_at":"2026-03-01T09:15:02Z"})"));
    auto r = upload_screenshot(client_for(stub.base_url(), "k"), png(10));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "parse upload response");
    EXPECT_NE(r.error().chain().find("expires_at"), std::string::npos) << r.error().chain();
}

TEST(ServerClientStub, WhatGoesOnTheWire) {
    const std::string ok =
        test::http_answer("200 OK", "application/json",
                          R"({"id":"a","kind":"video","path":"/v/a.webm","url":"http://x/v/a.webm","size_bytes":10,)"
                          R"("created_at":"2026-03-01T09:15:02Z","expires_at":"2026-03-04T09:15:02Z"})");
    test::TempDir dir;
    const auto video = webm(2000, 5);
    const auto path = dir / "video_2026-03-01_09-15-02.webm";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(video.data()), static_cast<std::streamsize>(video.size()));

    struct Case {
        const char* name;
        std::string key;
        bool video;
        std::vector<std::string> expected_pieces;
        std::vector<std::string> absent_pieces;
    };
    // A key of a space and a tab sends no key header in any letter case; the video keeps its file
    // name and goes out as its raw bytes. The screenshot's key is trimmed and its file name is
    // fixed. Neither request may use Transfer-Encoding.
    const Case cases[] = {
        {"video, blank key, address with slash",
         " \t",
         true,
         {"POST /api/upload/video HTTP/1.1\r\n", "name=\"file\"; filename=\"video_2026-03-01_09-15-02.webm\"",
          "Content-Type: video/webm", std::string(video.begin(), video.end())},
         {"x-api-key", "X-API-Key", "Transfer-Encoding"}},
        {"screenshot with key",
         " zorvik_abc ",
         false,
         {"POST /api/upload/screenshot HTTP/1.1\r\n", "X-API-Key: zorvik_abc\r\n",
          "name=\"file\"; filename=\"screenshot.png\"", "Content-Type: image/png"},
         {"Transfer-Encoding"}},
    };
    for (const auto& c : cases) {
        test::StubHttpServer stub(ok);
        auto client = client_for(" " + stub.base_url() + "/ ", c.key);
        auto r = c.video ? upload_video(client, path) : upload_screenshot(client, png(100));
        ASSERT_TRUE(r) << c.name << ": " << r.error().chain();
        std::string req = stub.last_request();
        for (const auto& piece : c.expected_pieces)
            EXPECT_NE(req.find(piece), std::string::npos) << c.name << ": " << piece;
        for (const auto& piece : c.absent_pieces)
            EXPECT_EQ(req.find(piece), std::string::npos) << c.name << ": " << piece;
    }
}

}  // namespace
}  // namespace zt
