#pragma once
// Processor and memory facts for the hardware inventory.
#include <cstdint>
#include <optional>
#include <string>

namespace zt::platform {

// Brand string of the first logical processor, as reported (not trimmed).
std::optional<std::string> cpu_brand();
// Logical processors available to this process.
std::optional<std::uint64_t> logical_processors();
// Total physical memory in bytes.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace zt::platform
