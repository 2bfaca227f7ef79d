/*
 * Checks RFC 3339 formatting and parsing in UTC, along with format_utc's strftime-style patterns.
 * A fraction is written only when it is non-zero, using 3, 6 or 9 digits. Offsets are converted to
 * UTC, and malformed or out-of-range text is rejected.
 */
#include "common/time_format.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

using namespace std::chrono;

// Builds a UtcTime from calendar fields, with an optional sub-second part.
UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds frac = {}) {
    return UtcTime{sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + frac};
}

TEST(Rfc3339, FractionOnlyWhenNonZeroInThreeSixOrNineDigits) {
    struct Case {
        nanoseconds frac;
        const char* text;
    };
    // The shortest group that holds the fraction is chosen: 250 ms gives 3 digits, 1 µs gives 6,
    // and 5 ns gives 9. Each formatted text must also parse back to the same time.
    for (auto c : {Case{0ns, "2026-03-01T09:15:02Z"}, Case{250ms, "2026-03-01T09:15:02.250Z"},
                   Case{1us, "2026-03-01T09:15:02.000001Z"}, Case{5ns, "2026-03-01T09:15:02.000000005Z"}}) {
        EXPECT_EQ(format_rfc3339_utc(at(2026, 3, 1, 9, 15, 2, c.frac)), c.text);
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, at(2026, 3, 1, 9, 15, 2, c.frac));
    }
}

TEST(Rfc3339, OffsetsAreConvertedToUtc) {
    EXPECT_EQ(parse_rfc3339("2026-03-01T12:15:02+03:00"), at(2026, 3, 1, 9, 15, 2));
    // A -01:30 offset adds 1 h 30 min, so 08:00:00.5 local time becomes 09:30:00.5 UTC.
    EXPECT_EQ(parse_rfc3339("2026-03-01T08:00:00.5-01:30"), at(2026, 3, 1, 9, 30, 0, 500ms));
}

TEST(Rfc3339, RejectsMalformedText) {
    for (const char* bad : {"", "2026-03-01", "2026-03-01T09:15:02", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
                            "2026-03-01T09:15:02.Z", "2026-03-01T09:15:02Zjunk", "yesterday", "9999-12-31T23:59:59Z",
                            "1000-01-01T00:00:00Z"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

TEST(FormatUtc, UsesStrftimePattern) {
    EXPECT_EQ(format_utc(at(2026, 12, 14, 5, 6, 7), "%Y-%m-%d_%H-%M-%S"), "2026-12-14_05-06-07");
}

}  // namespace
}  // namespace zt
