#pragma once
// The tray icon of StatusNotifier desktops (KDE, GNOME with its AppIndicator extension,
// Xfce, waybar, ...): an org.kde.StatusNotifierItem on the session bus, registered with
// the desktop's watcher, with its menu exported as com.canonical.dbusmenu. The picture
// goes out as IconPixmap and as a PNG in the user's runtime folder (IconName with
// IconThemePath) for hosts that only load files; the tooltip as ToolTip.
// GTK thread only: it runs on the default main context.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "platform/api/tray.h"

namespace zt::platform {

struct StatusNotifierCallbacks {
    std::function<void(std::uint32_t id)> menu_pick;
    std::function<void()> activate;  // a left click (Activate) or a middle one (SecondaryActivate)
};

class StatusNotifierItem {
public:
    // Whether a watcher (and so a host that shows items) is on the session bus.
    static bool watcher_present();
    static Result<std::unique_ptr<StatusNotifierItem>> create(const TrayIconOptions& options,
                                                              StatusNotifierCallbacks callbacks);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    Result<void> set_picture(const Image& picture);
    void set_tooltip(const std::string& tooltip);

    struct Impl;

private:
    explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt::platform
