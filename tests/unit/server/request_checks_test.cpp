// Small pure pieces the request handlers rely on: key comparison, ids, ranges.
#include <gtest/gtest.h>

#include <set>

#include "server/api_key.h"
#include "server/byte_range.h"
#include "server/item_id.h"
#include "server/json_views.h"

namespace zt::server {
namespace {

TEST(ApiKey, MatchesOnlyTheExactKey) {
    const std::string key = "zorvik_0123456789abcdef01234567";
    struct Case {
        std::string presented;
        bool ok;
    };
    // The NUL case has the key's length but ends in a NUL where the key has its last digit. Empty
    // presented keys are refused, and so is a match of two empty keys.
    const Case cases[] = {
        {key, true},
        {key + "8", false},                      // longer, same prefix
        {key.substr(0, key.size() - 1), false},  // shorter prefix
        {"", false},
        {"Zorvik_0123456789abcdef01234567", false},
        {std::string("zorvik_0123456789abcdef0123456") + '\0', false},
    };
    for (const auto& c : cases) EXPECT_EQ(api_key_matches(c.presented, key), c.ok) << c.presented;
    EXPECT_FALSE(api_key_matches("", "")) << "an empty configured key must never authorize";
}

TEST(ItemId, FreshIdsAreLongRandomHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        // 2000 fresh ids must all pass is_item_id, and none may repeat.
        auto id = generate_item_id();
        ASSERT_TRUE(id);
        ASSERT_TRUE(is_item_id(*id)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(ItemId, RejectsAnythingThatCouldEscapeTheFolder) {
    // The accepted form is exactly 32 lowercase hex digits. 31 or 33 characters, capitals, a slash
    // or a non-hex letter are refused, as is a path.
    for (std::string_view bad :
         {"", "../../etc/passwd", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
          "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcde/", "0123456789abcdef0123456789abcdeg"}) {
        EXPECT_FALSE(is_item_id(bad)) << bad;
    }
    EXPECT_TRUE(is_item_id("0123456789abcdef0123456789abcdef"));
}

TEST(ByteRange, DecidesAgainstFileSize) {
    struct Case {
        const char* header;
        uint64_t size;
        RangeDecision expected;
    };
    // Slices hold inclusive first and last byte positions in a 1000-byte file. A suffix takes the
    // last n bytes, clipped to the file, and an open end runs to 999. A start at or past the size,
    // or a zero-length suffix, cannot be met. Anything that is not one well-formed bytes range,
    // including an overflowing number, falls back to the whole file.
    const Case cases[] = {
        {"bytes=0-99", 1000, ByteSlice{0, 99}},
        {"bytes=100-", 1000, ByteSlice{100, 999}},
        {"bytes=-10", 1000, ByteSlice{990, 999}},
        {"bytes=-5000", 1000, ByteSlice{0, 999}},       // suffix longer than file
        {"bytes=900-5000", 1000, ByteSlice{900, 999}},  // end clipped
        {"bytes=999-999", 1000, ByteSlice{999, 999}},
        {"bytes=1000-", 1000, Unsatisfiable{}},  // starts past the end
        {"bytes=5000-6000", 1000, Unsatisfiable{}},
        {"bytes=-0", 1000, Unsatisfiable{}},
        {"bytes=0-1,5-6", 1000, WholeFile{}},  // several ranges: whole file
        {"bytes=9-3", 1000, WholeFile{}},      // reversed: ignored
        {"items=0-5", 1000, WholeFile{}},
        {"bytes=abc", 1000, WholeFile{}},
        {"bytes=-", 1000, WholeFile{}},
        {"bytes=99999999999999999999-", 1000, WholeFile{}},  // overflow
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_range(c.header, c.size), c.expected) << c.header;
    }
}

TEST(JsonViews, UploadAnswerCarriesLinkAndUtcTimes) {
    StoredItem item;
    item.id = "0123456789abcdef0123456789abcdef";
    item.kind = MediaKind::Video;
    item.size_bytes = 42;
    item.created_at = UtcTime(std::chrono::seconds(1'800'000'000));
    // Kept three days; both times must appear in UTC with a Z suffix. The url is the base joined
    // with the path, which for a video sits under /v/ and ends in .webm.
    item.expires_at = item.created_at + std::chrono::days(3);
    std::string json = upload_response_json(item, "https://files.example.org");
    EXPECT_NE(json.find(R"("url":"https://files.example.org/v/0123456789abcdef0123456789abcdef.webm")"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("path":"/v/0123456789abcdef0123456789abcdef.webm")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("kind":"video")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("created_at":"2027-01-15T08:00:00Z")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("expires_at":"2027-01-18T08:00:00Z")"), std::string::npos) << json;
}

}  // namespace
}  // namespace zt::server
