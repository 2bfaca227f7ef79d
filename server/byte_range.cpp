/*
 * Reads one "bytes=a-b", "bytes=a-" or "bytes=-n" range against a known file size, clamping ends
 * that run past the file and falling back to the whole file on any text it cannot read.
 */
#include "server/byte_range.h"

#include <charconv>
#include <optional>

namespace zt::server {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Digits only; empty text is "absent". A number that overflows is malformed.
std::optional<std::optional<uint64_t>> parse_bound(std::string_view s) {
    // The outer nullopt means malformed and the inner one means absent, so "5-" and "-5" are told
    // apart from "x-5".
    if (s.empty()) return std::optional<uint64_t>{};
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return std::optional<uint64_t>{v};
}

}  // namespace

RangeDecision decide_range(std::string_view header, uint64_t file_size) {
    header = trim(header);
    constexpr std::string_view unit = "bytes=";
    // The unit is matched case-sensitively, so "Bytes=0-1" gets the whole file.
    if (header.size() < unit.size() || header.substr(0, unit.size()) != unit) return WholeFile{};
    std::string_view ranges = trim(header.substr(unit.size()));
    if (ranges.find(',') != std::string_view::npos) return WholeFile{};
    size_t dash = ranges.find('-');
    if (dash == std::string_view::npos) return WholeFile{};
    auto first = parse_bound(trim(ranges.substr(0, dash)));
    auto last = parse_bound(trim(ranges.substr(dash + 1)));
    if (!first || !last) return WholeFile{};

    if (!*first) {
        // Suffix range: the final n bytes.
        if (!*last) return WholeFile{};
        uint64_t n = **last;
        if (n == 0 || file_size == 0) return Unsatisfiable{};
        if (n > file_size) n = file_size;
        // For a 1000-byte file, "-300" gives 700..999, and "-5000" is clamped to 0..999.
        return ByteSlice{file_size - n, file_size - 1};
    }
    if (*last && **last < **first) return WholeFile{};
    // This also catches an empty file, so file_size - 1 below cannot wrap. For 1000 bytes, "1000-"
    // is unsatisfiable and "0-5000" gives 0..999.
    if (**first >= file_size) return Unsatisfiable{};
    uint64_t end = *last ? std::min(**last, file_size - 1) : file_size - 1;
    return ByteSlice{**first, end};
}

}  // namespace zt::server
