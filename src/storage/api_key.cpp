#include "storage/api_key.h"

#include <exception>
#include <random>

namespace zt {

std::string api_key_from_bytes(const std::array<std::uint8_t, kApiKeyRandomBytes>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key = "zorvik_";
    for (std::uint8_t b : bytes) {
        key.push_back(kHex[b >> 4]);
        key.push_back(kHex[b & 0xf]);
    }
    return key;
}

Result<std::string> generate_api_key() {
    std::array<std::uint8_t, kApiKeyRandomBytes> bytes{};
    try {
        // Named explicitly: the library's default may be a CPU instruction or,
        // on some platforms, a seeded generator. These are the kernel's pool
        // and Windows' RtlGenRandom.
#ifdef _WIN32
        std::random_device source("rand_s");
#else
        std::random_device source("/dev/urandom");
#endif
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const unsigned int v = source();
            for (std::size_t j = 0; j < 4 && i + j < bytes.size(); ++j)
                bytes[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
        }
    } catch (const std::exception& e) {
        return std::unexpected(Error(e.what()).context("read system random source"));
    }
    return api_key_from_bytes(bytes);
}

}  // namespace zt
