#pragma once
// One "Range: bytes=..." request against a file of known size.
#include <cstdint>
#include <string_view>
#include <variant>

namespace zt::server {

struct WholeFile {  // no usable range: answer 200 with everything
    bool operator==(const WholeFile&) const = default;
};
struct Unsatisfiable {  // 416 with "Content-Range: bytes */size"
    bool operator==(const Unsatisfiable&) const = default;
};
struct ByteSlice {  // 206 with bytes first..last inclusive
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t length() const { return last - first + 1; }
    bool operator==(const ByteSlice&) const = default;
};

using RangeDecision = std::variant<WholeFile, Unsatisfiable, ByteSlice>;

// Single ranges only ("a-b", "a-", "-n"); several ranges or malformed text fall
// back to the whole file, which a client must accept.
RangeDecision decide_range(std::string_view header, uint64_t file_size);

}  // namespace zt::server
