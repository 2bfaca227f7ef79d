/*
 * Formats and parses nanosecond UTC time points as RFC 3339 text, and renders strftime patterns in
 * local time or UTC. The parser moves a string_view cursor forward through two small helpers, one
 * that consumes a fixed number of digits and one that consumes a single expected character. It
 * checks the calendar and clock ranges only after the whole text has been read.
 */
#include "common/time_format.h"

#include <cctype>
#include <ctime>
#include <fmt/format.h>

namespace zt {
namespace {

// strftime returns 0 when the result does not fit in the 256 bytes, so an over-long pattern yields
// an empty string.
std::string strftime_tm(const std::tm& tm, const char* pattern) {
    char buf[256];
    size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

// Reads exactly count digits. On failure the cursor stays where it was, though out may hold a
// partial value.
bool read_digits(std::string_view& s, size_t count, int& out) {
    if (s.size() < count) return false;
    out = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        out = out * 10 + (s[i] - '0');
    }
    s.remove_prefix(count);
    return true;
}

bool expect(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

}  // namespace

UtcTime utc_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string format_rfc3339_utc(UtcTime t) {
    using namespace std::chrono;
    // floor rather than truncation keeps times before 1970 on the right day, with a non-negative
    // time of day.
    auto secs = floor<seconds>(t);
    auto nanos = (t - secs).count();
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss hms{secs - days};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    // Uses the shortest of the three widths that loses nothing: 250'000'000 ns gives ".250", and
    // 1'500'000 ns gives ".001500".
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    out += 'Z';
    return out;
}

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    int y, mo, d, h, mi, sec;
    if (!read_digits(s, 4, y) || !expect(s, '-') || !read_digits(s, 2, mo) || !expect(s, '-') || !read_digits(s, 2, d))
        return std::nullopt;
    if (s.empty() || (s.front() != 'T' && s.front() != 't' && s.front() != ' ')) return std::nullopt;
    s.remove_prefix(1);
    if (!read_digits(s, 2, h) || !expect(s, ':') || !read_digits(s, 2, mi) || !expect(s, ':') ||
        !read_digits(s, 2, sec))
        return std::nullopt;
    int64_t nanos = 0;
    if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        int digits = 0;
        // Digits past the ninth are consumed but dropped, so the fraction is truncated, not
        // rounded.
        while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
            if (digits < 9) nanos = nanos * 10 + (s.front() - '0');
            ++digits;
            s.remove_prefix(1);
        }
        if (digits == 0) return std::nullopt;
        // Pads the value out to nanoseconds: ".5" is read as 5 from one digit and becomes
        // 500'000'000.
        for (int i = digits; i < 9; ++i) nanos *= 10;
    }
    int offset_minutes = 0;
    // The zone must end the text. Comparing "Z" with the whole remainder rejects anything after
    // it.
    if (s == "Z" || s == "z") {
        s.remove_prefix(1);
    } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        int sign = s.front() == '-' ? -1 : 1;
        s.remove_prefix(1);
        int oh, om;
        if (!read_digits(s, 2, oh) || !expect(s, ':') || !read_digits(s, 2, om)) return std::nullopt;
        // The offset is subtracted below to reach UTC: "10:00:00+02:00" gives 120 minutes and
        // 08:00:00Z.
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (!s.empty()) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Second 60 is accepted and rolls over into the next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    // Whole seconds first: nanosecond time points reach only the years 1677 to 2262,
    // and a four-digit year past that would overflow in the conversion.
    sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offset_minutes};
    // The bounds are strict, so adding the fraction of under one second afterwards stays inside
    // the nanosecond range.
    if (whole <= time_point_cast<seconds>(UtcTime::min()) || whole >= time_point_cast<seconds>(UtcTime::max())) {
        return std::nullopt;
    }
    return UtcTime{whole} + nanoseconds{nanos};
}

std::string format_local(UtcTime t, const char* pattern) {
    // Fractional seconds are dropped before conversion; localtime_r is the reentrant POSIX form.
    std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&tt, &tm);
    return strftime_tm(tm, pattern);
}

std::string format_utc(UtcTime t, const char* pattern) {
    std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return strftime_tm(tm, pattern);
}

}  // namespace zt
