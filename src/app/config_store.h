#pragma once
// Where config.toml lives, and loading, saving and history on top of it.
#include <filesystem>

#include "app/config_types.h"
#include "common/error.h"

namespace zt {

std::filesystem::path config_path();
AppConfig default_config();

// Never fails: a missing or unusable file gives the defaults, which are written back.
// An unusable file is first kept as "config.toml.broken-{UTC time}".
AppConfig load_config();

// Error contexts: "create config dir", "serialize config", "write config.toml".
Result<> save_config(const AppConfig& config);

// Newest first, at most 200 entries; the save's error is dropped.
void add_history_entry(AppConfig& config, HistoryEntry entry);

}  // namespace zt
