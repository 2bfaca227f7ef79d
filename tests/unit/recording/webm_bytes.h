#pragma once
// Test helpers: hex text for readable byte expectations, and a walker over the
// Clusters and SimpleBlocks of a file this program wrote.
#include <cstdint>
#include <string>
#include <vector>

namespace zt::test {

std::vector<std::uint8_t> hex(const std::string& text);  // "A3 86 81" -> bytes
std::string to_hex(const std::vector<std::uint8_t>& bytes);

struct WalkedBlock {
    std::uint64_t cluster_ms;
    int track;
    std::int16_t relative_ms;
    std::uint8_t flags;
    std::size_t payload_size;
    std::uint64_t absolute_ms() const { return cluster_ms + relative_ms; }
};

// Reads the blocks after a given header length; stops at the first element it
// does not expect (a torn tail), so a cut file yields its whole blocks.
std::vector<WalkedBlock> walk_blocks(const std::vector<std::uint8_t>& file, std::size_t header_len);

}  // namespace zt::test
