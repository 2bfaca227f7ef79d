/*
 * Checks the parsers for the server's JSON answers to an upload and to a health query, and the
 * status line built from a health answer. An upload answer must carry each expected field with the
 * right JSON type, while unknown extra keys are accepted. Its two times are held as instants and
 * printed back in UTC. A health answer needs all five fields, and a refused upload answer's error
 * chain names the offending field.
 */
#include <gtest/gtest.h>

#include "storage/server_responses.h"

namespace zt {
namespace {

// The expiry carries a +03:00 offset, so printing it in UTC moves it three hours earlier. The
// extra key shows that unknown fields are not a reason to refuse.
const char* kUpload = R"({"id":"abc","kind":"video","path":"/v/abc.webm","url":"http://h/v/abc.webm",
  "size_bytes":1234,"created_at":"2026-03-01T09:15:02Z","expires_at":"2026-03-04T12:15:02+03:00","extra":true})";

TEST(UploadResponseParse, ReadsEveryFieldAndHoldsTimesInUtc) {
    auto r = parse_upload_response(kUpload);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->id, "abc");
    EXPECT_EQ(r->kind, "video");
    EXPECT_EQ(r->path, "/v/abc.webm");
    EXPECT_EQ(r->url, "http://h/v/abc.webm");
    EXPECT_EQ(r->size_bytes, 1234u);
    EXPECT_EQ(format_rfc3339_utc(r->created_at), "2026-03-01T09:15:02Z");
    EXPECT_EQ(format_rfc3339_utc(r->expires_at), "2026-03-04T09:15:02Z");
}

TEST(UploadResponseParse, RefusesMissingOrMistypedFields) {
    struct Case {
        // Each case changes the good answer by one textual replacement, so exactly one field is
        // removed or given a bad value. The removal cases also take the adjacent comma, so the
        // JSON itself stays valid.
        std::string from, to;  // replace `from` in the good answer by `to`
        const char* why;
    };
    // The parser refuses a kind it does not know (audio, while video passes), and size_bytes must
    // be a non-negative integer, not negative, fractional or quoted. A null is not accepted in
    // place of a string.
    const Case cases[] = {
        {R"(,"expires_at":"2026-03-04T12:15:02+03:00")", "", "expires_at"},
        {R"("id":"abc",)", "", "id"},
        {R"("kind":"video")", R"("kind":"audio")", "kind"},
        {R"("size_bytes":1234)", R"("size_bytes":-1)", "size_bytes"},
        {R"("size_bytes":1234)", R"("size_bytes":12.5)", "size_bytes"},
        {R"("size_bytes":1234)", R"("size_bytes":"1234")", "size_bytes"},
        {R"("created_at":"2026-03-01T09:15:02Z")", R"("created_at":"yesterday")", "created_at"},
        {R"("url":"http://h/v/abc.webm")", R"("url":null)", "url"},
    };
    for (const auto& c : cases) {
        std::string json = kUpload;
        auto at = json.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        json.replace(at, c.from.size(), c.to);
        auto r = parse_upload_response(json);
        ASSERT_FALSE(r) << json;
        EXPECT_NE(r.error().chain().find(c.why), std::string::npos) << r.error().chain();
    }
    // Text that is not JSON, a JSON array instead of an object, and an empty string are all
    // refused as well.
    EXPECT_FALSE(parse_upload_response("not json"));
    EXPECT_FALSE(parse_upload_response("[1,2]"));
    EXPECT_FALSE(parse_upload_response(""));
}

TEST(HealthResponseParse, AllFieldsRequired) {
    const std::string good =
        R"({"status":"ok","version":"0.2.3","stored_screenshots":3,"stored_videos":1,"total_bytes":1572864})";
    auto h = parse_health_response(good);
    ASSERT_TRUE(h) << h.error().chain();
    // HealthResponse compares field by field in the order status, version, screenshot count, video
    // count, total bytes.
    EXPECT_EQ(*h, (HealthResponse{"ok", "0.2.3", 3, 1, 1572864}));
    // Refused in turn: total_bytes missing, version given as a number, a negative count, and a
    // body that is not JSON.
    for (const char* bad :
         {R"({"status":"ok","version":"1","stored_screenshots":3,"stored_videos":1})",
          R"({"status":"ok","version":1,"stored_screenshots":3,"stored_videos":1,"total_bytes":0})",
          R"({"status":"ok","version":"1","stored_screenshots":-3,"stored_videos":1,"total_bytes":0})",
          "<html>502</html>"}) {
        EXPECT_FALSE(parse_health_response(bad)) << bad;
    }
}

// Bytes are divided by 1024 × 1024 and shown with two decimals. 1572864 gives 1.50, and 10485
// gives about 0.0099996, printed as 0.01, so the value is rounded rather than cut off.
TEST(HealthConnectedText, MegabytesWithTwoDecimals) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "Подключено (v0.2.3) • скриншотов: 3, видео: 1, 0.00 МБ"},
        {1572864, "Подключено (v0.2.3) • скриншотов: 3, видео: 1, 1.50 МБ"},
        {10485, "Подключено (v0.2.3) • скриншотов: 3, видео: 1, 0.01 МБ"},
    };
    for (const auto& c : cases) EXPECT_EQ(health_connected_text({"ok", "0.2.3", 3, 1, c.bytes}), c.text);
}

}  // namespace
}  // namespace zt
