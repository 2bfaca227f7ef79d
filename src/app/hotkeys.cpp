/*
 * Connects the application state to hotkey registration: it creates the registry at start-up,
 * re-applies the configured texts, and backs the two settings buttons. The reset button replaces
 * the texts with the defaults and then takes the same apply, save and status path as the apply
 * button. The status line always shows the registration message, whatever the save result.
 */
#include "app/hotkeys.h"

#include "app/config_store.h"
#include "common/logging.h"

namespace zt {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::app::hotkeys";

}  // namespace

void register_initial_hotkeys(AppState& state) {
    auto registry = platform::HotkeyRegistry::create();
    // The registry then stays null, so every later apply returns kHotkeysUnavailable.
    if (!registry) {
        log::warn(kLog, "No global hotkeys", {{"error", registry.error().chain()}});
        return;
    }
    state.hotkeys.registry = std::move(*registry);
    register_hotkeys_quietly(state.hotkeys, state.config.hotkeys);
}

std::string apply_hotkeys(AppState& state) { return reregister_hotkeys(state.hotkeys, state.config.hotkeys); }

void apply_hotkeys_from_settings(AppState& state) {
    std::string message = apply_hotkeys(state);
    // A failed save keeps the new hotkeys for this run; the message is about the hotkeys.
    if (auto saved = save_config(state.config); !saved) {
        log::warn(kLog, "Cannot save the hotkeys", {{"error", saved.error().chain()}});
    }
    set_status(state, StatusKind::Info, std::move(message));
}

void reset_hotkeys_to_defaults(AppState& state) {
    // Only the hotkeys section is taken from the defaults; the rest of the config is kept.
    state.config.hotkeys = default_config().hotkeys;
    apply_hotkeys_from_settings(state);
}

}  // namespace zt
