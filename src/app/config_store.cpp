/*
 * Finds config.toml under the platform's roaming config folder and builds the defaults from the
 * platform's videos and local data folders. load_config returns the parsed file, or else the
 * defaults, which it then writes back. A file that exists but cannot be used is set aside first.
 * save_config creates the needed folders before an owner-only atomic write, and add_history_entry
 * saves right after each edit.
 */
#include "app/config_store.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/config_toml.h"
#include "platform/api/files.h"
#include "platform/api/folders.h"

namespace zt {
namespace {

const std::filesystem::path kAppSubdir = std::filesystem::path("Zorvik") / "Zorvik_Tavolin";

enum class ReadOutcome { Missing, Unreadable, Read };

// Tells a missing file apart from one that exists but cannot be opened or read, because only the
// second is set aside; an error from exists() counts as unreadable.
ReadOutcome read_whole(const std::filesystem::path& p, std::string& out) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return ec ? ReadOutcome::Unreadable : ReadOutcome::Missing;
    std::ifstream in(p, std::ios::binary);
    if (!in) return ReadOutcome::Unreadable;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return ReadOutcome::Unreadable;
    out = std::move(ss).str();
    return ReadOutcome::Read;
}

// Keeps the user's unusable file (and its history) before the defaults replace it.
void keep_broken_file(const std::filesystem::path& path, const std::string* bytes) {
    auto backup = path;
    // Appends a UTC stamp with second resolution to the full name, so config.toml becomes
    // config.toml.broken-<stamp>.
    backup += ".broken-" + format_utc(utc_now(), "%Y%m%dT%H%M%SZ");
    // With the bytes at hand a copy is written and the original stays in place, to be overwritten
    // by the defaults; without them the file itself is renamed away. A failure in either step is
    // ignored.
    if (bytes) {
        (void)platform::write_file_atomically(backup, *bytes, platform::FileAccess::OwnerOnly);
    } else {
        std::error_code ec;
        std::filesystem::rename(path, backup, ec);
    }
}

}  // namespace

std::filesystem::path config_path() {
    if (auto roaming = platform::roaming_config_dir()) return *roaming / kAppSubdir / "config" / "config.toml";
    return "config.toml";
}

AppConfig default_config() {
    AppConfig c;
    auto videos = platform::videos_dir();
    c.save_videos_dir = videos ? *videos / "Zorvik_Tavolin" : std::filesystem::path("./videos");
    auto local = platform::local_data_dir();
    c.models_dir = local ? *local / kAppSubdir / "data" / "models" : std::filesystem::path("./models");
    return c;
}

AppConfig load_config() {
    const auto path = config_path();
    AppConfig defaults = default_config();
    std::string text;
    switch (read_whole(path, text)) {
        case ReadOutcome::Read:
            // A file that parses is returned as it stands and is not rewritten.
            if (auto parsed = parse_config_toml(text, defaults)) return std::move(*parsed);
            keep_broken_file(path, &text);
            break;
        case ReadOutcome::Unreadable: keep_broken_file(path, nullptr); break;
        case ReadOutcome::Missing: break;
    }
    // The defaults are written back; a failure here changes nothing for this run.
    (void)save_config(defaults);
    return defaults;
}

Result<> save_config(const AppConfig& config) {
    const auto path = config_path();
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(Error(ec.message()).context("create config dir"));
    }
    // Folders the program writes into later; their failure must not block the save.
    std::filesystem::create_directories(config.save_videos_dir, ec);
    std::filesystem::create_directories(config.models_dir, ec);

    auto text = serialize_config_toml(config);
    if (!text) return std::unexpected(text.error().context("serialize config"));
    if (auto r = platform::write_file_atomically(path, *text, platform::FileAccess::OwnerOnly); !r) {
        return std::unexpected(r.error().context("write config.toml"));
    }
    return {};
}

void add_history_entry(AppConfig& config, HistoryEntry entry) {
    config.history.insert(config.history.begin(), std::move(entry));
    // With 200 entries already stored, the new one goes first and the oldest, now the 201st, is
    // dropped.
    if (config.history.size() > kMaxHistoryEntries) config.history.resize(kMaxHistoryEntries);
    (void)save_config(config);
}

}  // namespace zt
