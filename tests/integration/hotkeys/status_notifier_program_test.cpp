// The real program on a StatusNotifier desktop: a private session bus with our own
// watcher and host, as KDE, GNOME's AppIndicator extension or waybar would offer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "support/child_process.h"
#include "support/dbus_session.h"
#include "support/status_notifier_host.h"
#include "support/program_home.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Zorvik Tavolin";
constexpr auto kStartTimeout = 30s;  // software OpenGL on a shared machine starts slowly

// Two hides are needed: one before the left click and one before the menu item, so that each step
// is seen to show the window again.
TEST(StatusNotifierProgram, ChoosesTheItemAndItsMenuAndClicksDriveTheProgram) {
    test::Desktop desktop;  // trayer is there too: the item must still win
    test::DbusSession bus;
    test::StatusNotifierHost host;
    test::ProgramHome root;
    // The program runs under the temporary home's environment, so the runtime folder checked below
    // lies under root.
    test::ChildProcess app({{ZT_PROGRAM}, root.env(), root.path()});
    ASSERT_TRUE(app.wait_for_stdout("Started", kStartTimeout)) << app.stdout_text() << app.stderr_text();
    // The program prints which tray kind it picked; a StatusNotifier item must win over trayer's
    // XEmbed dock.
    EXPECT_NE(app.stdout_text().find("kind=statusnotifier"), std::string::npos) << app.stdout_text();
    ASSERT_TRUE(host.wait_for_item(10s)) << "no item registered";
    EXPECT_TRUE(desktop.tray_icons(kTitle).empty()) << "an XEmbed icon as well";

    const auto item = host.read_item();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->title, kTitle);
    EXPECT_EQ(item->tooltip_title, "Zorvik Tavolin — кликните, чтобы открыть");
    EXPECT_EQ(fs::path(item->icon_theme_path).parent_path(), root / "run") << "pictures outside the runtime folder";
    std::vector<std::string> labels;
    for (const auto& entry : host.read_menu()) labels.push_back(entry.label);
    EXPECT_EQ(labels.size(), 7u);
    EXPECT_EQ(labels.front(), "Открыть Zorvik Tavolin");

    // Only windows of this title and pid that are at least 840 wide count. This returns the first
    // match's viewable state, or false when none matches.
    auto window_viewable = [&] {
        for (const auto& w : desktop.windows()) {
            if (w.name == kTitle && w.pid == app.pid() && w.width >= 840) return w.viewable;
        }
        return false;
    };
    // Closing the window only hides it, since the program must still answer the clicks that
    // follow. Every matching window gets the request, then this waits up to 5 s for none to be
    // viewable.
    auto hide = [&] {
        for (const auto& w : desktop.windows()) {
            if (w.name == kTitle && w.pid == app.pid() && w.width >= 840) desktop.send_delete_window(w.id);
        }
        return test::wait_until([&] { return !window_viewable(); }, 5s);
    };
    ASSERT_TRUE(test::wait_until(window_viewable, kStartTimeout));

    ASSERT_TRUE(hide());
    ASSERT_TRUE(host.call("Activate"));  // a left click on the item
    EXPECT_TRUE(test::wait_until(window_viewable, 5s)) << "a left click shows the window";

    ASSERT_TRUE(hide());
    ASSERT_TRUE(host.click("Открыть Zorvik Tavolin"));
    EXPECT_TRUE(test::wait_until(window_viewable, 5s)) << "the first item shows the window";

    // Exit must end the process with status 0 and also unregister the item from the watcher.
    ASSERT_TRUE(host.click("Выход"));
    EXPECT_EQ(app.wait_for(10s), std::optional<int>(0));
    EXPECT_TRUE(host.wait_for_item_gone(5s)) << "the item stays on the panel after the exit";
}

}  // namespace
}  // namespace zt
