#pragma once
#include <string>
#include <string_view>

#include "common/error.h"

namespace zt::server {

// 128 random bits from the kernel as 32 lowercase hex digits. Links are the only
// access control for stored files, so ids must not be guessable.
Result<std::string> generate_item_id();

// True for exactly 32 lowercase hex digits: anything else never reaches the disk.
bool is_item_id(std::string_view text);

}  // namespace zt::server
