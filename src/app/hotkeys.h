#pragma once
// The hotkey operations on the application state: start-up registration, apply, and
// the two buttons of the settings page.
#include <string>

#include "app/app_state.h"

namespace zt {

// Creates the registry and registers the five configured hotkeys; without a registry
// the program has no hotkeys, a failing hotkey is skipped.
void register_initial_hotkeys(AppState& state);

// Registers the configured texts anew; the message tells which failed and why.
std::string apply_hotkeys(AppState& state);

// "⚡ Применить сочетания": apply, save, show the message.
void apply_hotkeys_from_settings(AppState& state);
// "↺ Сбросить по умолчанию": the default texts, then the same as apply.
void reset_hotkeys_to_defaults(AppState& state);

}  // namespace zt
