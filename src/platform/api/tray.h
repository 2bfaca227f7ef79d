#pragma once
// The notification-area icon with its menu. Picks and clicks of every tray icon of the
// process come out of two streams, read without blocking.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/image.h"

namespace zt::platform {

struct TrayMenuItem {
    std::uint32_t id = 0;  // reported when the item is picked
    std::string text;
    bool enabled = true;
};

enum class MouseButton : std::uint8_t { Left, Middle, Right };
enum class ClickKind : std::uint8_t { Click, DoubleClick };

struct TrayIconEvent {
    ClickKind kind = ClickKind::Click;
    MouseButton button = MouseButton::Left;
    bool operator==(const TrayIconEvent&) const = default;
};

struct TrayIconOptions {
    std::string title;  // the application's name, for hosts that list icons by name
    std::string tooltip;
    Image picture;                   // square
    std::vector<TrayMenuItem> menu;  // opens on a left and on a right click
};

class TrayIcon {
public:
    // Fails when the picture is unusable or no tray icon can be made.
    static Result<std::unique_ptr<TrayIcon>> create(TrayIconOptions options);
    virtual ~TrayIcon() = default;

    virtual Result<void> set_picture(Image picture) = 0;
    virtual Result<void> set_tooltip(std::string tooltip) = 0;
};

// Any thread. Ids of the items picked since the last call, oldest first.
std::vector<std::uint32_t> poll_tray_menu_events();
// Any thread. Clicks on the icon since the last call, oldest first.
std::vector<TrayIconEvent> poll_tray_icon_events();

}  // namespace zt::platform
