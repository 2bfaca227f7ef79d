#pragma once
// Time stamps: RFC 3339 UTC for stored date-times, strftime patterns for local names.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();

// "2026-03-01T09:15:02.250Z": fractional seconds only when non-zero, as 3, 6 or 9 digits.
std::string format_rfc3339_utc(UtcTime t);
// Accepts "Z" or a numeric offset, with any number of fractional digits up to 9.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// strftime-style pattern in the machine's local time zone ("%Y-%m-%d_%H-%M-%S").
std::string format_local(UtcTime t, const char* pattern);
// Same pattern in UTC, for names that must not depend on the time zone.
std::string format_utc(UtcTime t, const char* pattern);

}  // namespace zt
