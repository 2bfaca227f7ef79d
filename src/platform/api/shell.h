#pragma once
// Opening files, folders and links with the user's default program.
#include <string>

#include "common/error.h"

namespace zt::platform {

// Starts the desktop's opener for a path or a URL and returns at once; the
// opener's own failure (no program for the type) is not seen here, only a
// failure to start it.
Result<> open_with_default_program(const std::string& path_or_link);

}  // namespace zt::platform
