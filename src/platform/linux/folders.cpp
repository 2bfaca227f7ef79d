/*
 * Finds the per-user config, data and video folders by the XDG rules and falls back to folders
 * under the home directory, which comes from HOME or else from the passwd entry. Relative values
 * are ignored at every step. The video folder comes from the environment first, then from
 * user-dirs.dirs in the config folder, and last defaults to home/Videos.
 */
#include "platform/api/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zt::platform {
namespace {

std::optional<std::filesystem::path> home_dir() {
    // HOME is used only when it is absolute; an unset, empty or relative value falls through to
    // the passwd entry.
    if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

// XDG base directories must be absolute; the XDG rules say to ignore relative values.
std::optional<std::filesystem::path> xdg_dir(const char* var, const char* fallback_under_home) {
    if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
    if (auto h = home_dir()) return *h / fallback_under_home;
    return std::nullopt;
}

// Reads XDG_VIDEOS_DIR="$HOME/Videos" from user-dirs.dirs.
std::optional<std::filesystem::path> videos_from_user_dirs(const std::filesystem::path& home) {
    auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    // A missing file fails the first getline, and the function returns nullopt.
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "XDG_VIDEOS_DIR=";
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // For "$HOME/Videos", stripping the prefix leaves "/Videos" and relative_path makes it
        // "Videos"; joining an absolute path would throw home away.
        if (value.starts_with("$HOME")) return home / std::filesystem::path(value.substr(5)).relative_path();
        // A value that is neither based on $HOME nor absolute is skipped, and the following lines
        // are still read.
        if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> videos_dir() {
    if (const char* v = std::getenv("XDG_VIDEOS_DIR"); v && *v == '/') return std::filesystem::path(v);
    auto home = home_dir();
    if (!home) return std::nullopt;
    if (auto from_file = videos_from_user_dirs(*home)) return from_file;
    return *home / "Videos";
}

}  // namespace zt::platform
