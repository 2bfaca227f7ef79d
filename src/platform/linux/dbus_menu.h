#pragma once
// A flat menu exported as com.canonical.dbusmenu, the menu protocol of StatusNotifier
// items: panels read its layout and send "clicked" events. Exported at once on the given
// connection, so it is there before the item is announced. Runs on the thread whose
// main context was the thread default when it was made (the GTK thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/api/tray.h"

typedef struct _GDBusConnection GDBusConnection;

namespace zt::platform {

class DbusMenu {
public:
    // `clicked` gets the picked item's TrayMenuItem id.
    static Result<std::unique_ptr<DbusMenu>> export_on(GDBusConnection* bus, const std::string& path,
                                                       std::vector<TrayMenuItem> items,
                                                       std::function<void(std::uint32_t id)> clicked);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    struct Impl;

private:
    explicit DbusMenu(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt::platform
