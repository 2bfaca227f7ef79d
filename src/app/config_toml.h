#pragma once
// config.toml text <-> AppConfig. Pure: no files, no known folders.
#include <string>
#include <string_view>

#include "app/config_types.h"
#include "common/error.h"

namespace zt {

// Keys missing from the text take their values from `defaults`; unknown keys are ignored.
// Wrong types, unknown enumeration names, bad date-times and history entries without
// id, kind or created_at fail the whole text.
Result<AppConfig> parse_config_toml(std::string_view text, const AppConfig& defaults);

// Keys in the record's order, then [hotkeys], then one [[history]] per entry.
Result<std::string> serialize_config_toml(const AppConfig& config);

}  // namespace zt
