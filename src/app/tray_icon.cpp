/*
 * Builds the tray icon's menu, tooltip and 32-pixel picture from the three tray states and applies
 * them. create_tray_icon makes the icon in the Idle state with all seven menu entries enabled.
 * set_tray_state later swaps picture and tooltip together, and does nothing when no icon was
 * created.
 */
#include "app/tray_icon.h"

#include <fmt/format.h>

#include "app/app_state.h"
#include "common/logging.h"
#include "ui/logo.h"

namespace zt {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::app::tray";
constexpr std::string_view kTitle = "Zorvik Tavolin";
constexpr int kPictureSize = 32;

}  // namespace

std::vector<platform::TrayMenuItem> tray_menu_items() {
    const std::array<std::string, 7> labels{
        fmt::format("Открыть {}", kTitle),
        "Скриншот области (Ctrl+Shift+S)",
        "Скриншот экрана (Ctrl+Shift+F)",
        "Запись области WebM (Ctrl+Shift+R)",
        "Запись экрана WebM (Ctrl+Shift+V)",
        "Только транскрибация (Ctrl+Shift+T)",
        "Выход",
    };
    std::vector<platform::TrayMenuItem> items;
    // Label i pairs with kTrayMenuIds[i], so this order must match that id table. The hotkeys in
    // the labels are fixed text and do not follow the configured ones.
    for (std::size_t i = 0; i < labels.size(); ++i) items.push_back({kTrayMenuIds[i], labels[i], true});
    return items;
}

std::string tray_tooltip(TrayState state) {
    switch (state) {
        case TrayState::Idle: return fmt::format("{} — кликните, чтобы открыть", kTitle);
        case TrayState::Recording: return fmt::format("🔴 {} — ИДЁТ ЗАПИСЬ WebM", kTitle);
        case TrayState::Transcribing: return fmt::format("🟢 {} — ИДЁТ ТРАНСКРИБАЦИЯ", kTitle);
    }
    return std::string(kTitle);
}

Image tray_picture(TrayState state) {
    constexpr std::uint32_t n = kPictureSize;
    switch (state) {
        case TrayState::Idle: return {n, n, ui::logo_pixels(kPictureSize)};
        case TrayState::Recording: return {n, n, ui::logo_with_status(kPictureSize, true)};
        case TrayState::Transcribing: return {n, n, ui::logo_with_status(kPictureSize, false)};
    }
    return {};
}

std::unique_ptr<platform::TrayIcon> create_tray_icon() {
    auto icon = platform::TrayIcon::create({
        .title = std::string(kTitle),
        .tooltip = tray_tooltip(TrayState::Idle),
        .picture = tray_picture(TrayState::Idle),
        .menu = tray_menu_items(),
    });
    // Failure is not fatal: callers get nullptr, and set_tray_state then returns at once.
    if (!icon) {
        log::warn(kLog, "No tray icon", {{"error", icon.error().chain()}});
        return nullptr;
    }
    return std::move(*icon);
}

void set_tray_state(AppState& state, TrayState tray_state) {
    if (!state.tray) return;
    // Errors are dropped: a stale picture or tooltip is not worth a message.
    (void)state.tray->set_picture(tray_picture(tray_state));
    (void)state.tray->set_tooltip(tray_tooltip(tray_state));
}

}  // namespace zt
