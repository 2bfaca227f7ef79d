/*
 * Produces and checks item ids. generate_item_id fills 16 bytes from getrandom, retrying after
 * EINTR and continuing after partial reads, then spells each byte as two lowercase hex digits.
 * is_item_id accepts exactly that 32-character shape.
 */
#include "server/item_id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace zt::server {

namespace {
constexpr size_t kIdBytes = 16;
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

Result<std::string> generate_item_id() {
    std::array<unsigned char, kIdBytes> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno).context("read random bytes"));
        }
        filled += static_cast<size_t>(n);
    }
    std::string id;
    id.reserve(kIdBytes * 2);
    for (unsigned char b : bytes) {
        // High nibble first: byte 0x3c becomes "3c".
        id += kHex[b >> 4];
        id += kHex[b & 0xf];
    }
    return id;
}

bool is_item_id(std::string_view text) {
    if (text.size() != kIdBytes * 2) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace zt::server
