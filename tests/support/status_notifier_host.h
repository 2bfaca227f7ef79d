#pragma once
// The desktop side of the StatusNotifier tray, for tests: owns the watcher name on the
// session bus (DBUS_SESSION_BUS_ADDRESS at construction), says a host is registered,
// takes item registrations, and reads and drives an item the way a panel does:
// properties, dbusmenu layout, "clicked" events, Activate.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace zt::test {

struct SniPixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;  // ARGB32, network byte order
};

struct SniItem {
    std::set<std::string> properties;  // names the item has
    std::string id, category, title, status, icon_name, icon_theme_path, menu;
    std::vector<SniPixmap> icon_pixmap;
    std::string tooltip_title, tooltip_text;
    bool item_is_menu = false;
};

struct SniMenuEntry {
    int id = 0;
    std::string label;
    bool enabled = true, visible = true;
};

class StatusNotifierHost {
public:
    // Throws std::runtime_error when the bus cannot be reached or the names are taken.
    StatusNotifierHost();
    ~StatusNotifierHost();
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    // Waits for the first item to register.
    bool wait_for_item(std::chrono::milliseconds timeout);
    // Waits until the registered item's bus name has no owner any more.
    bool wait_for_item_gone(std::chrono::milliseconds timeout);

    std::optional<SniItem> read_item();
    std::vector<SniMenuEntry> read_menu();
    // A dbusmenu "clicked" on the item with this label; false when there is none.
    bool click(const std::string& label);
    // "Activate", "SecondaryActivate", ... with a position, as panels send them.
    bool call(const std::string& method);

    // How often the item sent a signal ("NewIcon", "NewToolTip") since the start.
    int signals(const std::string& name);
    bool wait_for_signals(const std::string& name, int count, std::chrono::milliseconds timeout);

    struct Registration {
        std::string bus_name, path;
    };

private:
    void run();
    std::optional<Registration> item();

    std::string address_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::string setup_error_;
    std::optional<Registration> item_;
    bool item_gone_ = false;
    std::map<std::string, int> signals_;

    friend struct SniHostCallbacks;
};

}  // namespace zt::test
