// Addresses, file names and status texts the client derives before or after a request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>

#include "common/path_text.h"
#include "storage/http_status.h"
#include "storage/server_client.h"

namespace zt {
namespace {

// Blanks are stripped from both ends first, then every trailing slash is removed. Blanks uncovered
// by removing slashes are not stripped again, so "/ /" keeps its inner blank. A value of only
// blanks or only slashes yields an empty base.
TEST(ServerClientAddress, TrimsBlanksThenEveryTrailingSlash) {
    struct Case {
        const char* typed;
        const char* base;
    };
    const Case cases[] = {
        {"http://203.0.113.5:8080", "http://203.0.113.5:8080"},
        {"  http://203.0.113.5:8080/ \t", "http://203.0.113.5:8080"},
        {"https://files.example.org//", "https://files.example.org"},
        {"http://h:8080/ /", "http://h:8080/ "},  // the blank sits inside: only ends are trimmed
        {"http://h/base/", "http://h/base"},
        {"   ", ""},
        {"///", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_server_url(c.typed), c.base) << '"' << c.typed << '"';
}

// build_client trims the URL the same way and trims blanks and the newline around the key. It
// fills default timeouts of 5 s to connect, 300 s per request and 30 s of stall. A key of only
// blanks becomes empty rather than an error.
TEST(ServerClientAddress, BuildClientTrimsUrlAndKey) {
    auto c = build_client("  http://127.0.0.1:8080/ ", "  zorvik_key \n");
    ASSERT_TRUE(c) << c.error().chain();
    EXPECT_EQ(c->base_url, "http://127.0.0.1:8080");
    EXPECT_EQ(c->api_key, "zorvik_key");
    EXPECT_EQ(c->connect_timeout, std::chrono::seconds(5));
    EXPECT_EQ(c->request_timeout, std::chrono::seconds(300));
    EXPECT_EQ(c->stall_timeout, std::chrono::seconds(30));
    auto blank = build_client("http://h", " \t ");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->api_key.empty());
}

// Only the last path component is sent, unchanged in UTF-8. A path that ends in a separator, is
// empty or ends in ".." has no usable name and falls back to recording.webm.
TEST(VideoUploadFileName, UsesTheFileNameOrAFallback) {
    struct Case {
        std::string path;  // UTF-8, as the program holds paths in its settings
        const char* sent;
    };
    const Case cases[] = {
        {"/home/u/Videos/video_2026-03-01_09-15-02.webm", "video_2026-03-01_09-15-02.webm"},
        {"запись.webm", "запись.webm"},
        {"/home/u/Видео/Zorvik_Tavolin/🎬 встреча.webm", "🎬 встреча.webm"},
        {"/home/u/Videos/", "recording.webm"},
        {"", "recording.webm"},
        {"/tmp/..", "recording.webm"},
    };
    for (const auto& c : cases) EXPECT_EQ(video_upload_file_name(path_from_utf8(c.path)), c.sent) << c.path;
}

// A name that is not text is not sent as one: bytes that are not UTF-8 on Linux, an
// unpaired surrogate on Windows.
TEST(VideoUploadFileName, NameThatIsNotTextFallsBack) {
    // The branch is chosen at compile time on path's character type, wchar_t on Windows, so each
    // platform builds its own kind of invalid name.
    std::filesystem::path bad;
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
        bad = std::filesystem::path(std::wstring(L"C:\\Videos\\bad-\xD800.webm"));
    } else {
        bad = std::filesystem::path(std::string("/tmp/bad-\xff\xfe.webm"));
    }
    EXPECT_EQ(video_upload_file_name(bad), "recording.webm");
}

// The code is joined with its reason phrase. A code with no known phrase, such as 599, gives the
// bare number.
TEST(HttpStatusText, CodeWithItsReasonPhrase) {
    struct Case {
        long code;
        const char* text;
    };
    const Case cases[] = {
        {200, "200 OK"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {413, "413 Payload Too Large"},
        {415, "415 Unsupported Media Type"},
        {500, "500 Internal Server Error"},
        {502, "502 Bad Gateway"},
        {507, "507 Insufficient Storage"},
        {599, "599"},
    };
    for (const auto& c : cases) EXPECT_EQ(http_status_text(c.code), c.text);
}

}  // namespace
}  // namespace zt
