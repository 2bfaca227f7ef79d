// The tray icon on a StatusNotifier desktop, in this process: a private session bus with
// our own watcher and host reads the item as a panel would and drives its menu.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/hotkey_registration.h"
#include "app/tray_icon.h"
#include "platform/api/tray.h"
#include "platform/linux/gtk_thread.h"
#include "desktop.h"
#include "support/dbus_session.h"
#include "support/status_notifier_host.h"
#include "support/temp_dir.h"
#include "support/headless_desktop.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a panel shows for a picture: ARGB32 big-endian from our RGBA.
test::SniPixmap expected_pixmap(const Image& p) {
    test::SniPixmap out{static_cast<int>(p.width), static_cast<int>(p.height),
                        std::vector<std::uint8_t>(p.rgba.size())};
    for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
        out.argb[i] = p.rgba[i + 3];
        out.argb[i + 1] = p.rgba[i];
        out.argb[i + 2] = p.rgba[i + 1];
        out.argb[i + 3] = p.rgba[i + 2];
    }
    return out;
}

// One desktop, bus and tray icon for the whole run: GTK's thread keeps its display
// and bus until it is shut down, and it cannot start again. After the last test the
// icon goes, then GTK's thread, then what it was holding.
struct TrayDesktop : ::testing::Environment {
    void SetUp() override {
        runtime = std::make_unique<test::TempDir>();
        ::chmod(runtime->path().c_str(), 0700);
        runtime_env = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", runtime->path().string());
        desktop = std::make_unique<test::HeadlessDesktop>();
        bus = std::make_unique<test::DbusSession>();
        host = std::make_unique<test::StatusNotifierHost>();
        icon = create_tray_icon();
        ASSERT_NE(icon, nullptr);
        ASSERT_TRUE(host->wait_for_item(10s)) << "the item never registered with the watcher";
    }
    void TearDown() override {
        icon.reset();
        platform::gtk::shutdown_gtk_thread();
        host.reset();
        bus.reset();
        desktop.reset();
        runtime_env.reset();
        runtime.reset();
    }

    std::unique_ptr<test::TempDir> runtime;
    std::unique_ptr<test::ScopedEnv> runtime_env;
    std::unique_ptr<test::HeadlessDesktop> desktop;
    std::unique_ptr<test::DbusSession> bus;
    std::unique_ptr<test::StatusNotifierHost> host;
    std::unique_ptr<platform::TrayIcon> icon;
};

// GoogleTest owns it.
TrayDesktop* const tray_desktop = static_cast<TrayDesktop*>(::testing::AddGlobalTestEnvironment(new TrayDesktop));

class StatusNotifierTray : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(icon_, nullptr);
        platform::poll_tray_menu_events();
        platform::poll_tray_icon_events();
    }

    const std::unique_ptr<test::TempDir>& runtime_ = tray_desktop->runtime;
    test::StatusNotifierHost* const host_ = tray_desktop->host.get();
    platform::TrayIcon* const icon_ = tray_desktop->icon.get();
};

TEST_F(StatusNotifierTray, ItemCarriesTitleTooltipPictureAndTheSevenItems) {
    const auto item = host_->read_item();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->title, "Zorvik Tavolin");
    EXPECT_EQ(item->status, "Active");
    EXPECT_EQ(item->category, "ApplicationStatus");
    EXPECT_FALSE(item->item_is_menu) << "a left click must reach the program (Activate)";
    ASSERT_TRUE(item->properties.contains("ToolTip"));
    EXPECT_EQ(item->tooltip_title, "Zorvik Tavolin — кликните, чтобы открыть");
    ASSERT_TRUE(item->properties.contains("IconPixmap"));
    ASSERT_EQ(item->icon_pixmap.size(), 1u);
    const auto want = expected_pixmap(tray_picture(TrayState::Idle));
    EXPECT_EQ(item->icon_pixmap[0].width, 32);
    EXPECT_EQ(item->icon_pixmap[0].height, 32);
    EXPECT_TRUE(item->icon_pixmap[0].argb == want.argb) << "the pixmap is not the logo";

    // The picture file for hosts that load by name sits in the user's runtime folder.
    const fs::path dir = item->icon_theme_path;
    EXPECT_EQ(dir.parent_path(), runtime_->path());
    EXPECT_TRUE(fs::is_regular_file(dir / (item->icon_name + ".png"))) << dir / (item->icon_name + ".png");
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    const auto menu = host_->read_menu();
    std::vector<std::string> labels;
    for (const auto& entry : menu) {
        labels.push_back(entry.label);
        EXPECT_TRUE(entry.enabled && entry.visible) << entry.label;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Открыть Zorvik Tavolin", "Скриншот области (Ctrl+Shift+S)",
                                                "Скриншот экрана (Ctrl+Shift+F)", "Запись области WebM (Ctrl+Shift+R)",
                                                "Запись экрана WebM (Ctrl+Shift+V)",
                                                "Только транскрибация (Ctrl+Shift+T)", "Выход"}));
}

TEST_F(StatusNotifierTray, PictureAndTooltipFollowTheTrayState) {
    std::string previous_file;
    int icons = host_->signals("NewIcon"), tips = host_->signals("NewToolTip");
    for (TrayState state : {TrayState::Recording, TrayState::Transcribing, TrayState::Idle}) {
        ASSERT_TRUE(icon_->set_picture(tray_picture(state)));
        ASSERT_TRUE(icon_->set_tooltip(tray_tooltip(state)));
        // Panels re-read only when told.
        EXPECT_TRUE(host_->wait_for_signals("NewIcon", ++icons, 5s));
        EXPECT_TRUE(host_->wait_for_signals("NewToolTip", ++tips, 5s));
        const auto item = host_->read_item();
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->tooltip_title, tray_tooltip(state));
        ASSERT_EQ(item->icon_pixmap.size(), 1u);
        EXPECT_TRUE(item->icon_pixmap[0].argb == expected_pixmap(tray_picture(state)).argb) << "state " << int(state);
        // A new name per picture (hosts cache by name); the old file goes.
        const std::string file = (fs::path(item->icon_theme_path) / (item->icon_name + ".png")).string();
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_NE(file, previous_file);
        if (!previous_file.empty()) {
            EXPECT_FALSE(fs::exists(previous_file));
        }
        previous_file = file;
    }
}

TEST_F(StatusNotifierTray, MenuClicksAndActivationReachTheDispatcher) {
    const HotkeyTable no_hotkeys;
    const auto items = tray_menu_items();
    // Found by label, as a user finds them; each pick reports its own item.
    for (const auto& item : items) {
        ASSERT_TRUE(host_->click(item.text)) << item.text;
        std::vector<std::uint32_t> picks;
        ASSERT_TRUE(test::wait_until([&] { return !(picks = platform::poll_tray_menu_events()).empty(); }, 5s))
            << item.text;
        EXPECT_EQ(picks, std::vector<std::uint32_t>{item.id}) << item.text;
    }
    // The first item shows the window.
    ASSERT_TRUE(host_->click("Открыть Zorvik Tavolin"));
    std::vector<std::uint32_t> picks;
    ASSERT_TRUE(test::wait_until([&] { return !(picks = platform::poll_tray_menu_events()).empty(); }, 5s));
    EXPECT_EQ(select_action({}, picks, {}, no_hotkeys, kTrayMenuIds), DispatchAction::Show);

    // A left click (Activate) and a middle one (SecondaryActivate) show it too.
    for (const char* method : {"Activate", "SecondaryActivate"}) {
        ASSERT_TRUE(host_->call(method)) << method;
        std::vector<platform::TrayIconEvent> clicks;
        ASSERT_TRUE(test::wait_until([&] { return !(clicks = platform::poll_tray_icon_events()).empty(); }, 5s))
            << method;
        EXPECT_EQ(select_action({}, {}, clicks, no_hotkeys, kTrayMenuIds), DispatchAction::Show) << method;
    }
}

}  // namespace
}  // namespace zt
