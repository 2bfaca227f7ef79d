#pragma once
// Kept apart from the tests: Xlib's macros (Success, None) clash with the program's names.
#include <string>

namespace zt::test {

inline constexpr int kBadWindow = 3;

// Opens a connection of the program's own kind, maps a window that does not
// exist under an error trap, and returns the error code the trap saw (0 = none,
// -1 = the connection failed or broke).
int trapped_error_mapping_a_missing_window(const std::string& display);

}  // namespace zt::test
