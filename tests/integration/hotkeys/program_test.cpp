// The real program under trayer: hotkeys and tray items reach the frame loop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop.h"
#include "support/child_process.h"
#include "support/program_home.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Zorvik Tavolin";
constexpr const char* kOverlay = "PelorinFastOverlayWnd";
constexpr auto kStartTimeout = 30s;  // software OpenGL on a shared machine starts slowly

class Program : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop_ = std::make_unique<test::Desktop>(); }
    static void TearDownTestSuite() { desktop_.reset(); }

    void SetUp() override {
        test::ChildOptions options{{ZT_PROGRAM}, root_.env(), root_.path()};
        app_ = std::make_unique<test::ChildProcess>(options);
        ASSERT_TRUE(test::wait_until([&] { return main_window().has_value() && tray_icon(); }, kStartTimeout))
            << "no window or tray icon; stdout:\n"
            << app_->stdout_text() << "\nstderr:\n"
            << app_->stderr_text();
        ASSERT_TRUE(app_->wait_for_stdout("Started", 10s));
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "program output:\n" << app_->stdout_text() << app_->stderr_text();
        app_.reset();
        test::wait_until([&] { return !desktop_->open_menu() && !tray_icon(); }, 5s);
    }

    std::optional<test::WindowInfo> main_window() {
        for (const auto& w : desktop_->windows()) {
            if (w.name == kTitle && w.pid == app_->pid() && w.width >= 840) return w;
        }
        return std::nullopt;
    }
    bool main_window_viewable() {
        auto w = main_window();
        return w && w->viewable;
    }
    std::optional<test::WindowInfo> tray_icon() {
        for (const auto& w : desktop_->tray_icons(kTitle)) return w;
        return std::nullopt;
    }
    bool overlay_viewable() {
        for (const auto& w : desktop_->windows()) {
            if (w.viewable && (w.klass == kOverlay || w.name == kOverlay)) return true;
        }
        return false;
    }
    int count_in_stdout(const std::string& needle) {
        const std::string out = app_->stdout_text();
        int n = 0;
        for (auto pos = out.find(needle); pos != std::string::npos; pos = out.find(needle, pos + 1)) ++n;
        return n;
    }

    void hide_with_close_button() {
        desktop_->send_delete_window(main_window()->id);
        ASSERT_TRUE(test::wait_until([&] { return !main_window_viewable(); }, 5s));
    }

    // Opens the tray menu with a right click (which alone does not show the window)
    // and picks the item at `index`.
    void pick_tray_item(int index) {
        const auto icon = tray_icon();
        ASSERT_TRUE(icon);
        desktop_->xdotool({"mousemove", std::to_string(icon->x + int(icon->width) / 2),
                           std::to_string(icon->y + int(icon->height) / 2), "click", "3"});
        std::optional<test::WindowInfo> menu;
        ASSERT_TRUE(test::wait_until([&] { return (menu = desktop_->open_menu()).has_value(); }, 5s));
        const int row = int(menu->height) / 7;
        const int y = menu->y + int(menu->height) / 2 + (index - 3) * row;
        // The server delivers the crossing into the item before the click, so a moved
        // pointer (--sync) is all the menu needs to know which item is under it.
        desktop_->xdotool({"mousemove", "--sync", std::to_string(menu->x + int(menu->width) / 2), std::to_string(y)});
        desktop_->xdotool({"click", "1"});
    }

    static inline std::unique_ptr<test::Desktop> desktop_;
    test::ProgramHome root_;
    std::unique_ptr<test::ChildProcess> app_;
};

TEST_F(Program, AreaHotkeyOpensTheOverlayOverAHiddenWindow) {
    ASSERT_EQ(desktop_->xdotool({"key", "ctrl+shift+s"}), 0);
    ASSERT_TRUE(test::wait_until([&] { return overlay_viewable(); }, 5s)) << "no overlay";
    EXPECT_FALSE(main_window_viewable()) << "the window must be out of the picture";
    desktop_->xdotool({"key", "Escape"});
    EXPECT_TRUE(test::wait_until([&] { return !overlay_viewable(); }, 5s));
    EXPECT_TRUE(app_->running());
}

TEST_F(Program, FullScreenHotkeyOpensTheScreenInTheEditor) {
    // A magenta screen: the editor shows the picture, so the window fills with magenta.
    desktop_->fill_root(0xff00ff);
    const auto w = *main_window();
    auto magenta = [&] {
        const auto px = desktop_->grab(w.x, w.y, w.width, w.height);
        std::size_t n = 0;
        for (std::size_t i = 0; i + 3 < px.size(); i += 4) n += px[i] > 240 && px[i + 1] < 16 && px[i + 2] > 240;
        return n;
    };
    EXPECT_LT(magenta(), std::size_t(w.width) * w.height / 100) << "the home page is not magenta";
    ASSERT_EQ(desktop_->xdotool({"key", "ctrl+shift+f"}), 0);
    EXPECT_TRUE(app_->wait_for_stdout("Screenshot captured width=1280 height=800", 5s));
    ASSERT_TRUE(test::wait_until([&] { return main_window_viewable(); }, 5s));
    // The window was visible at the press: it must have been hidden before the grab,
    // else the picture would be mostly the window itself.
    EXPECT_TRUE(test::wait_until([&] { return magenta() > std::size_t(w.width) * w.height / 4; }, 5s))
        << "magenta pixels in the window: " << magenta();
    desktop_->fill_root(0x000000);
}

TEST_F(Program, FullScreenHotkeyBringsAHiddenWindowBack) {
    hide_with_close_button();
    ASSERT_EQ(desktop_->xdotool({"key", "ctrl+shift+f"}), 0);
    EXPECT_TRUE(app_->wait_for_stdout("Screenshot captured width=1280 height=800", 5s));
    EXPECT_TRUE(test::wait_until([&] { return main_window_viewable(); }, 5s));
}

TEST_F(Program, HeldKeyActsOnceAndItsReleaseDoesNothing) {
    ASSERT_EQ(desktop_->xdotool({"keydown", "ctrl+shift+t"}), 0);
    ASSERT_TRUE(app_->wait_for_stdout("action=transcribe", 5s));
    std::this_thread::sleep_for(1500ms);  // past the server's auto-repeat delay
    ASSERT_EQ(desktop_->xdotool({"keyup", "t"}), 0);
    ASSERT_EQ(desktop_->xdotool({"keyup", "ctrl+shift"}), 0);
    std::this_thread::sleep_for(500ms);  // nothing may come of the release meanwhile
    EXPECT_EQ(count_in_stdout("Dispatching"), 1);
}

TEST_F(Program, TrayOpenItemShowsTheHiddenWindow) {
    hide_with_close_button();
    pick_tray_item(0);
    EXPECT_TRUE(test::wait_until([&] { return main_window_viewable(); }, 5s));
    EXPECT_EQ(count_in_stdout("action=show"), 1);
}

TEST_F(Program, LeftClickOnTheIconShowsTheHiddenWindow) {
    hide_with_close_button();
    const auto icon = tray_icon();
    desktop_->xdotool({"mousemove", std::to_string(icon->x + 5), std::to_string(icon->y + 5), "click", "1"});
    EXPECT_TRUE(test::wait_until([&] { return main_window_viewable(); }, 5s));
    EXPECT_TRUE(test::wait_until([&] { return desktop_->open_menu().has_value(); }, 3s)) << "the menu opens as well";
    desktop_->xdotool({"key", "Escape"});
}

TEST_F(Program, TrayExitEndsTheProgramWithSuccess) {
    hide_with_close_button();  // still reachable from the tray
    pick_tray_item(6);
    EXPECT_EQ(app_->wait_for(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace zt
