#pragma once
// File writes that survive a crash: the old file or the new one, never a torn one.
#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace zt::platform {

enum class FileAccess { Normal, OwnerOnly };

// Writes a temporary file beside `target`, flushes it to disk and renames it over `target`.
// OwnerOnly creates it readable by the user alone (it may hold secrets).
Result<> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, FileAccess access);

}  // namespace zt::platform
