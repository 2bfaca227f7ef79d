#pragma once
// Per-user known folders. Each is absent when the system cannot tell it.
#include <filesystem>
#include <optional>

namespace zt::platform {

// Roaming settings root (Linux: $XDG_CONFIG_HOME or ~/.config).
std::optional<std::filesystem::path> roaming_config_dir();
// Local data root (Linux: $XDG_DATA_HOME or ~/.local/share).
std::optional<std::filesystem::path> local_data_dir();
// The user's Videos folder (Linux: XDG_VIDEOS_DIR from the environment or user-dirs.dirs, else ~/Videos).
std::optional<std::filesystem::path> videos_dir();

}  // namespace zt::platform
