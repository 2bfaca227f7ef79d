/*
 * Converts between space-separated hex text and bytes, and walks the EBML that follows a WebM
 * header. walk_blocks accepts only unknown-size Clusters, Cluster Timecodes (0xE7) and
 * SimpleBlocks (0xA3). It treats the children of each Cluster as a flat sequence and keeps the
 * latest timecode for the blocks after it.
 */
#include "webm_bytes.h"

#include <cstdio>
#include <sstream>

namespace zt::test {

std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Room for a separating space, two hex digits and the terminator.
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", b);
        out += buf;
    }
    return out;
}

namespace {
// Reads an EBML size; false on a truncated or malformed one. Unknown size -> UINT64_MAX.
bool read_size(const std::vector<std::uint8_t>& f, std::size_t& pos, std::uint64_t& out) {
    // The count of leading zero bits gives the width, so 0x81 reads as 1 in one byte, and 0x40
    // 0x02 reads as 2 in two. A zero first byte gives width 9 and fails.
    if (pos >= f.size()) return false;
    std::uint8_t first = f[pos];
    int width = 1;
    while (width <= 8 && !(first & (0x80 >> (width - 1)))) ++width;
    if (width > 8 || pos + width > f.size()) return false;
    std::uint64_t v = first & (0xFF >> width);
    // All value bits set is EBML's reserved unknown-size marker; a lone 0xFF yields UINT64_MAX.
    bool all_ones = v == (0xFFu >> width);
    for (int i = 1; i < width; ++i) {
        v = (v << 8) | f[pos + i];
        all_ones = all_ones && f[pos + i] == 0xFF;
    }
    pos += width;
    out = all_ones ? UINT64_MAX : v;
    return true;
}
}  // namespace

std::vector<WalkedBlock> walk_blocks(const std::vector<std::uint8_t>& f, std::size_t pos) {
    std::vector<WalkedBlock> blocks;
    std::uint64_t cluster = 0;
    while (pos < f.size()) {
        // A Cluster of known size ends the walk. An unknown-size one is stepped into and not
        // skipped.
        if (pos + 4 <= f.size() && f[pos] == 0x1F && f[pos + 1] == 0x43 && f[pos + 2] == 0xB6 && f[pos + 3] == 0x75) {
            pos += 4;
            std::uint64_t size;
            if (!read_size(f, pos, size) || size != UINT64_MAX) break;
            continue;
        }
        std::uint8_t id = f[pos++];
        std::uint64_t size;
        // A size that runs past the end stops the walk, so a cut file keeps only its whole
        // elements.
        if (!read_size(f, pos, size) || size == UINT64_MAX || pos + size > f.size()) break;
        if (id == 0xE7) {
            cluster = 0;
            for (std::uint64_t i = 0; i < size; ++i) cluster = (cluster << 8) | f[pos + i];
        } else if (id == 0xA3 && size >= 4) {
            // The track byte has its top bit masked. Two big-endian bytes give the signed time,
            // and the four header bytes are left out of payload_size.
            blocks.push_back({cluster, f[pos] & 0x7F, static_cast<std::int16_t>((f[pos + 1] << 8) | f[pos + 2]),
                              f[pos + 3], static_cast<std::size_t>(size - 4)});
        } else {
            break;
        }
        pos += size;
    }
    return blocks;
}

}  // namespace zt::test
