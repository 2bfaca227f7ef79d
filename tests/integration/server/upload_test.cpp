// Uploads against the real server: answers, what lands on disk, bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

#include "common/time_format.h"
#include "server_fixture.h"
#include "support/wait.h"

namespace zt::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST_F(ServerTest, HealthOfAnEmptyServer) {
    auto r = http_get(url("/health"));
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_NE(r.header("content-type").find("application/json"), std::string::npos);
    auto h = json::parse(r.body);
    EXPECT_EQ(h["status"], "ok");
    EXPECT_TRUE(h["version"].is_string() && !h["version"].get<std::string>().empty());
    EXPECT_EQ(h["stored_screenshots"], 0);
    EXPECT_EQ(h["stored_videos"], 0);
    EXPECT_EQ(h["total_bytes"], 0);
}

// Each case pairs an upload kind with the link prefix, extension, content type and retention its
// answer must show; the retention is checked as exactly expires_at minus created_at, for example
// 720 hours for a screenshot.
TEST_F(ServerTest, UploadsRoundTripThroughTheirLinks) {
    struct Case {
        std::string kind;
        std::string bytes;
        std::string link_prefix, extension, content_type;
        std::chrono::hours retention;
    };
    const Case cases[] = {
        {"screenshot", png_bytes(200'000, 7), "/s/", ".png", "image/png", std::chrono::hours(24 * 30)},
        {"video", webm_bytes(300'000, 8), "/v/", ".webm", "video/webm", std::chrono::hours(24 * 3)},
    };
    // Sum of both cases' byte counts, compared at the end with the total_bytes that health
    // reports.
    uint64_t total = 0;
    for (const auto& c : cases) {
        auto r = upload(c.kind, c.bytes);
        ASSERT_EQ(r.status, 200) << c.kind << ": " << r.body << r.error;
        auto j = json::parse(r.body);
        std::string id = j["id"];
        // The id must be 32 characters, and the path is built from it, so a screenshot's path is
        // "/s/" plus those 32 characters plus ".png".
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(j["kind"], c.kind);
        EXPECT_EQ(j["path"], c.link_prefix + id + c.extension);
        EXPECT_EQ(j["url"], url(c.link_prefix + id + c.extension));
        EXPECT_EQ(j["size_bytes"], c.bytes.size());
        // Both times must parse as RFC 3339, created_at must end in Z, and created_at must lie
        // within a minute of the test's own UTC clock.
        auto created = parse_rfc3339(j["created_at"].get<std::string>());
        auto expires = parse_rfc3339(j["expires_at"].get<std::string>());
        ASSERT_TRUE(created && expires) << r.body;
        EXPECT_TRUE(j["created_at"].get<std::string>().ends_with("Z"));
        EXPECT_EQ(*expires - *created, c.retention);
        EXPECT_LT(std::chrono::abs(utc_now() - *created), 60s);

        // Following the returned url must give back exactly the uploaded bytes, with the kind's
        // content type and some ETag.
        auto got = http_get(j["url"]);
        ASSERT_EQ(got.status, 200) << got.error;
        EXPECT_EQ(got.body, c.bytes) << c.kind << ": the link must serve the uploaded bytes";
        EXPECT_EQ(got.header("content-type"), c.content_type);
        EXPECT_FALSE(got.header("etag").empty());
        total += c.bytes.size();
    }
    auto h = health();
    EXPECT_EQ(h["stored_screenshots"], 1);
    EXPECT_EQ(h["stored_videos"], 1);
    EXPECT_EQ(h["total_bytes"], total);
    // Once every upload has been answered, no file may be left in the tmp folder.
    EXPECT_EQ(files_in("tmp"), 0u);
}

// Small limits of 4096 and 8192 bytes let each over-limit case stay only a few kilobytes in size.
TEST_F(ServerTest, RejectedUploadsAnswerAndStoreNothing) {
    start_server({{"MAX_SCREENSHOT_BYTES", "4096"}, {"MAX_VIDEO_BYTES", "8192"}});
    struct Case {
        const char* name;
        std::string kind;
        std::optional<std::string> key;
        FilePart part;
        long status;
    };
    // Builds a FilePart from the given bytes, part name (default "file") and chunked flag.
    auto part = [](std::string bytes, std::string name = "file", bool chunked = false) {
        FilePart p;
        p.bytes = std::move(bytes);
        p.part_name = std::move(name);
        p.chunked = chunked;
        return p;
    };
    const std::string key = kTestApiKey;
    // 401 for key trouble, even a key that differs only in letter case; 413 over the limit,
    // whether sent chunked or declared far above it; 415 when the bytes do not match the kind, or
    // the file is empty; 400 for a part not named "file".
    const Case cases[] = {
        {"wrong key", "screenshot", std::string("zorvik_wrong"), part(png_bytes(100)), 401},
        {"key in other case", "screenshot", std::string("ZORVIK_TEST_KEY_0123456789ABCDEF"), part(png_bytes(100)), 401},
        {"no key header", "video", std::nullopt, part(webm_bytes(100)), 401},
        {"wrong key, large body sent after 100-continue", "video", std::string("nope"), part(webm_bytes(3 << 20)), 401},
        {"screenshot over the limit", "screenshot", key, part(png_bytes(5000)), 413},
        {"video over the limit, sent chunked", "video", key, part(webm_bytes(20000), "file", true), 413},
        {"video declared far over the limit", "video", key, part(webm_bytes(3 << 20)), 413},
        {"WebM sent as screenshot", "screenshot", key, part(webm_bytes(100)), 415},
        {"PNG sent as video", "video", key, part(png_bytes(100)), 415},
        {"text sent as screenshot", "screenshot", key, part("just some text, not an image"), 415},
        {"empty file", "screenshot", key, part(""), 415},
        {"part with another name", "screenshot", key, part(png_bytes(100), "image"), 400},
    };
    // Each refusal must carry a body and leave nothing stored, and this is checked after every
    // case, so a leftover shows under the case that caused it.
    for (const auto& c : cases) {
        auto r = http_upload(url("/api/upload/" + c.kind), c.key, c.part);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body << " " << r.error;
        EXPECT_FALSE(r.body.empty()) << c.name << ": the client shows the body text";
        expect_nothing_stored(c.name);
    }
    // Still serving after all that.
    EXPECT_EQ(upload("screenshot", png_bytes(4096 - 8)).status, 200) << "exactly at the limit";
}

// Requests curl would never send, written by hand.
std::string multipart_request(const std::string& path, const std::string& body, const std::string& boundary,
                              std::optional<size_t> content_length = std::nullopt) {
    // Content-Length defaults to the body's real size; a larger value declares bytes that never
    // follow. Only the headers and the given body are written, so any closing boundary must
    // already be in body.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: " + kTestApiKey +
           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(content_length.value_or(body.size())) + "\r\n\r\n" + body;
}

// Writes one part with its opening boundary, headers, bytes and a trailing CRLF, but no closing
// delimiter; callers add "--boundary--" or leave it off on purpose.
std::string file_part(const std::string& boundary, const std::string& name, const std::string& bytes) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"screenshot.png\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n";
}

// whole is a single complete part plus its closing delimiter; each case breaks it in one way.
TEST_F(ServerTest, MalformedAndTruncatedBodiesLeaveNoTrace) {
    const std::string b = "zt-boundary-42";
    const std::string png = png_bytes(50'000, 3);
    const std::string whole = file_part(b, "file", png) + "--" + b + "--\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* expected_status;  // nullptr: the client hangs up after sending
    };
    // The two cut-off cases declare whole.size() but send only 20,000 bytes, or all but the last
    // 3, so the server is left waiting and only the hang-up ends the request.
    const Case cases[] = {
        {"closing boundary missing", multipart_request("/api/upload/screenshot", file_part(b, "file", png), b), "400"},
        {"body cut off mid-file", multipart_request("/api/upload/screenshot", whole.substr(0, 20'000), b, whole.size()),
         nullptr},
        {"body cut off just before the end",
         multipart_request("/api/upload/screenshot", whole.substr(0, whole.size() - 3), b, whole.size()), nullptr},
        {"two file parts",
         multipart_request("/api/upload/screenshot",
                           file_part(b, "file", png) + file_part(b, "file", png) + "--" + b + "--\r\n", b),
         "400"},
        {"boundary in header differs from body", multipart_request("/api/upload/screenshot", whole, "other-boundary"),
         "400"},
        {"no multipart at all",
         "POST /api/upload/screenshot HTTP/1.1\r\nHost: x\r\nX-API-Key: " + std::string(kTestApiKey) +
             "\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size()) + "\r\n\r\n" + png,
         "400"},
        {"garbage instead of parts", multipart_request("/api/upload/video", std::string(5000, 'x'), b), "400"},
    };
    // When no status is expected, no reply is awaited; instead the temporary file must go within 5
    // seconds.
    for (const auto& c : cases) {
        std::string reply = raw_exchange(server_->port(), c.request, c.expected_status == nullptr);
        if (c.expected_status) {
            EXPECT_TRUE(reply.starts_with(std::string("HTTP/1.1 ") + c.expected_status))
                << c.name << ": " << reply.substr(0, 200);
        } else {
            // The server notices the hang-up on its own time.
            (void)wait_until([&] { return files_in("tmp") == 0; }, 5s);
        }
        // Whatever the reply, nothing may be stored for any case.
        expect_nothing_stored(c.name);
    }
    // The same bytes, complete, are fine: the cases above failed for their fault only.
    EXPECT_TRUE(raw_exchange(server_->port(), multipart_request("/api/upload/screenshot", whole, b))
                    .starts_with("HTTP/1.1 200"));
}

// The fixture's server is destroyed first, then replaced by one whose files are capped at 256 KiB.
// A 1 MiB video then runs out of room partway through, while a 10,000-byte screenshot fits.
TEST_F(ServerTest, FullDiskFailsTheUploadAndKeepsServing) {
    server_.reset();
    server_ = std::make_unique<StorageServer>(data_dir_);
    server_->set_file_size_limit(256 * 1024);
    ASSERT_TRUE(server_->start()) << server_->log();

    auto r = upload("video", webm_bytes(1 << 20));
    // 507 is the status expected when the write fails for lack of room.
    EXPECT_EQ(r.status, 507) << r.body << r.error;
    EXPECT_FALSE(r.body.empty());
    expect_nothing_stored("disk full mid-upload");
    EXPECT_EQ(upload("screenshot", png_bytes(10'000)).status, 200) << "a file that fits must still be stored";
}

// With a 1-second read time-out, a client that sends its headers and 20,000 body bytes, then goes
// silent, must be cut off while another upload completes.
TEST_F(ServerTest, StalledClientIsDroppedWithoutHoldingUpOthers) {
    start_server({{"READ_TIMEOUT_SECONDS", "1"}});
    const std::string b = "zt-boundary-7";
    const std::string whole = file_part(b, "file", png_bytes(100'000, 2)) + "--" + b + "--\r\n";
    // Headers and a fifth of the body, then silence with the connection left open.
    int held = send_and_hold(server_->port(),
                             multipart_request("/api/upload/screenshot", whole.substr(0, 20'000), b, whole.size()));
    (void)wait_until([&] { return files_in("tmp") > 0; }, 1s);
    // Exactly one temporary file shows that the stalled body is already being streamed to disk
    // before it is complete.
    EXPECT_EQ(files_in("tmp"), 1u) << "the stalled upload should be streaming into a temporary file";

    // The held connection stays open; only the server's time-out can remove its partial file,
    // which is why the wait below allows 5 seconds.
    EXPECT_EQ(upload("screenshot", png_bytes(5000)).status, 200) << "others are served meanwhile";
    (void)wait_until([&] { return files_in("tmp") == 0; }, 5s);
    EXPECT_EQ(files_in("tmp"), 0u) << "the stalled upload's partial file must go once it times out";
    ::close(held);
    // Only the good upload counts: one screenshot on disk and one in health.
    EXPECT_EQ(files_in("screenshots"), 1u);
    EXPECT_EQ(health()["stored_screenshots"], 1);
}

TEST_F(ServerTest, ConcurrentUploadsAllSucceedWithDistinctIds) {
    // Loopback stands in for 32 clients on as many machines: no cap per address.
    start_server({{"MAX_CONNECTIONS_PER_CLIENT", "0"}});
    // Every fourth client (i = 0, 4, …, 28) sends a video, giving 8 videos and 24 screenshots;
    // sizes and seeds vary with i, so each body is different and a mixed-up reply would show.
    constexpr int kClients = 32;
    std::vector<std::string> bodies(kClients);
    std::vector<HttpReply> replies(kClients);
    for (int i = 0; i < kClients; ++i)
        bodies[i] = (i % 4 == 0) ? webm_bytes(150'000 + i, i) : png_bytes(100'000 + i * 97, i);
    {
        // The jthreads join when this inner scope ends, so every reply is filled in before the
        // loop below reads it.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i] { replies[i] = upload(i % 4 == 0 ? "video" : "screenshot", bodies[i]); });
        }
    }
    std::set<std::string> ids;
    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(replies[i].status, 200) << i << ": " << replies[i].body << replies[i].error;
        auto j = json::parse(replies[i].body);
        ids.insert(j["id"].get<std::string>());
        auto got = http_get(j["url"]);
        EXPECT_EQ(got.body, bodies[i]) << "upload " << i << " came back changed";
    }
    // 32 different ids from 32 simultaneous uploads means no two uploads were given the same id.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kClients));
    auto h = health();
    EXPECT_EQ(h["stored_videos"], kClients / 4);
    EXPECT_EQ(h["stored_screenshots"], kClients - kClients / 4);
}

TEST_F(ServerTest, LargeVideoStreamsThroughWithFlatMemory) {
    // A sparse file: 256 MiB on the wire without using the disk for the source.
    constexpr uint64_t kSize = 256ull << 20;
    // 256 MiB, that is 268,435,456 bytes, on the wire.
    auto source = root_ / "big.webm";
    {
        std::ofstream out(source, std::ios::binary);
        // Only the four leading bytes are written; resize_file then pads the file to kSize with
        // zero bytes without writing them.
        out.write("\x1a\x45\xdf\xa3", 4);
    }
    std::filesystem::resize_file(source, kSize);

    std::atomic<bool> done = false;
    // The server's resident memory is sampled every 20 ms during the upload; peak starts at
    // before, so peak minus before can never go below zero.
    uint64_t before = resident_kib(server_->pid());
    uint64_t peak = before;
    std::jthread sampler([&] {
        while (!done) {
            peak = std::max(peak, resident_kib(server_->pid()));
            std::this_thread::sleep_for(20ms);
        }
    });
    FilePart part;
    part.path = source;
    part.filename = "big.webm";
    part.content_type = "video/webm";
    auto r = http_upload(url("/api/upload/video"), std::string(kTestApiKey), part);
    // Stops the sampler, and the join must come before peak is read, because the sampler thread
    // writes peak.
    done = true;
    sampler.join();
    ASSERT_EQ(r.status, 200) << r.body << r.error;
    auto j = json::parse(r.body);
    EXPECT_EQ(j["size_bytes"], kSize);
    // The stored file, at videos/<id>.webm under the data folder, must be the full size.
    EXPECT_EQ(std::filesystem::file_size(data_dir_ / "videos" / (j["id"].get<std::string>() + ".webm")), kSize);
    // Under ThreadSanitizer every buffer the server touches gets shadow pages and freed
    // blocks come back late; still far below the 256 MiB a server holding the body needs.
#ifdef __SANITIZE_THREAD__
    constexpr uint64_t kMaxGrowthKib = 128u * 1024;
#else
    // The allowed growth is 32 MiB, an eighth of the body's size, or 128 MiB when built with
    // ThreadSanitizer.
    constexpr uint64_t kMaxGrowthKib = 32u * 1024;
#endif
    EXPECT_LT(peak - before, kMaxGrowthKib) << "server grew from " << before << " KiB to " << peak << " KiB";

    // The tail of the stored file reads back through a range.
    auto tail = http_get(j["url"], {"Range: bytes=-16"});
    // "bytes=-16" asks for the last 16 bytes. The answer must be 206, and the bytes must be zeros,
    // since everything after the source's first four bytes is padding.
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, std::string(16, '\0'));
}

}  // namespace
}  // namespace zt::test
