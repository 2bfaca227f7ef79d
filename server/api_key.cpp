/*
 * Walks every byte of the expected key, OR-ing each difference into one flag without stopping
 * early; an empty expected key matches nothing.
 */
#include "server/api_key.h"

namespace zt::server {

bool api_key_matches(std::string_view presented, std::string_view expected) {
    if (expected.empty()) return false;
    volatile unsigned char diff = presented.size() != expected.size() ? 1 : 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        unsigned char p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
        diff = diff | (p ^ static_cast<unsigned char>(expected[i]));
    }
    return diff == 0;
}

}  // namespace zt::server
