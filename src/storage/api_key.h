#pragma once
// API keys for the storage server: "zorvik_" and 24 lowercase hexadecimal digits.
#include <array>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace zt {

inline constexpr std::size_t kApiKeyRandomBytes = 12;

// 96 bits from the operating system's cryptographic random source. Fails
// (rather than falling back to something guessable) when that source does.
Result<std::string> generate_api_key();

// The key for given random bytes.
std::string api_key_from_bytes(const std::array<std::uint8_t, kApiKeyRandomBytes>& bytes);

}  // namespace zt
