#pragma once
// The tray icon: its seven fixed menu items, and a picture and tooltip per state.
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "platform/api/tray.h"

namespace zt {

struct AppState;

enum class TrayState : std::uint8_t { Idle, Recording, Transcribing };

// Ids the menu items report, in menu order.
inline constexpr TrayMenuIds kTrayMenuIds{1, 2, 3, 4, 5, 6, 7};

std::vector<platform::TrayMenuItem> tray_menu_items();
std::string tray_tooltip(TrayState state);
Image tray_picture(TrayState state);

// Nothing when the icon cannot be made: the program runs on without one.
std::unique_ptr<platform::TrayIcon> create_tray_icon();

// Follows recording control; does nothing without an icon, and errors are dropped.
void set_tray_state(AppState& state, TrayState tray_state);

}  // namespace zt
