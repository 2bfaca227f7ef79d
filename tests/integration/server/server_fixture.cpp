/*
 * Helpers behind the server test fixture. They build fake PNG and WebM payloads from a file
 * signature plus seeded random bytes. The fixture methods replace the server process, upload
 * through the HTTP helper, read the health endpoint and count files in the data directory. Every
 * server a test starts uses the same data_dir_, so a restart keeps what was stored.
 */
#include "server_fixture.h"

#include <random>

namespace zt::test {

namespace {
std::string with_random_tail(std::string head, size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    head.reserve(head.size() + size);
    // A fixed seed makes the bytes repeat from run to run; each char is the low byte of one
    // mt19937 output.
    for (size_t i = 0; i < size; ++i) head.push_back(static_cast<char>(rng() & 0xff));
    return head;
}
}  // namespace

std::string png_bytes(size_t size, unsigned seed) {
    return with_random_tail(std::string("\x89PNG\r\n\x1a\n", 8), size, seed);
}

std::string webm_bytes(size_t size, unsigned seed) {
    return with_random_tail(std::string("\x1a\x45\xdf\xa3", 4), size, seed);
}

void ServerTest::start_server(std::map<std::string, std::string> env) {
    // Reset first, so the old server is gone before a new one uses the same data directory.
    server_.reset();
    server_ = std::make_unique<StorageServer>(data_dir_, std::move(env));
    ASSERT_TRUE(server_->start()) << server_->log();
}

HttpReply ServerTest::upload(const std::string& kind, const std::string& bytes, const std::optional<std::string>& key) {
    FilePart part;
    part.bytes = bytes;
    // Only video uploads set a filename and content type; screenshots keep FilePart's defaults.
    if (kind == "video") {
        part.filename = "recording.webm";
        part.content_type = "video/webm";
    }
    return http_upload(url("/api/upload/" + kind), key, part);
}

nlohmann::json ServerTest::health() {
    auto r = http_get(url("/health"));
    EXPECT_EQ(r.status, 200) << r.error;
    return nlohmann::json::parse(r.body, nullptr, false);
}

size_t ServerTest::files_in(const std::string& sub) const {
    size_t n = 0;
    std::error_code ec;
    // A missing directory sets ec and yields an empty range, so the count is 0.
    for (const auto& e : std::filesystem::directory_iterator(data_dir_ / sub, ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

void ServerTest::expect_nothing_stored(const std::string& why) {
    EXPECT_EQ(files_in("tmp"), 0u) << why;
    EXPECT_EQ(files_in("screenshots"), 0u) << why;
    EXPECT_EQ(files_in("videos"), 0u) << why;
    auto h = health();
    EXPECT_EQ(h["stored_screenshots"], 0) << why;
    EXPECT_EQ(h["stored_videos"], 0) << why;
    EXPECT_EQ(h["total_bytes"], 0) << why;
}

}  // namespace zt::test
