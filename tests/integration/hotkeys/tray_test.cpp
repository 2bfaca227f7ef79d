// The tray icon in trayer's dock: picture, tooltip, menu picks and clicks, in this process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>

#include "app/tray_icon.h"
#include "desktop.h"
#include "platform/api/tray.h"

namespace zt {
namespace {

using namespace std::chrono_literals;
using platform::ClickKind;
using platform::MouseButton;
using platform::TrayIconEvent;

constexpr const char* kName = "Zorvik Tavolin";

struct Rgb {
    int r, g, b;
};

// Pixels within a small distance of `c`: a scaled dot keeps its core colour.
int count_near(const std::vector<std::uint8_t>& rgba, Rgb c) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        if (std::abs(rgba[i] - c.r) < 24 && std::abs(rgba[i + 1] - c.g) < 24 && std::abs(rgba[i + 2] - c.b) < 24) ++n;
    }
    return n;
}

class Tray : public ::testing::Test {
protected:
    // One desktop and one icon for the whole binary, never torn down: GTK's thread keeps
    // its display to the end, and losing it ends the process. The X server and the dock
    // die with the process.
    static void SetUpTestSuite() {
        if (desktop_ != nullptr) return;
        desktop_ = new test::Desktop();
        auto icon = platform::TrayIcon::create({.title = kName,
                                                .tooltip = tray_tooltip(TrayState::Idle),
                                                .picture = tray_picture(TrayState::Idle),
                                                .menu = tray_menu_items()});
        ASSERT_TRUE(icon) << icon.error().chain();
        icon_ = icon->release();
    }

    void SetUp() override {
        ASSERT_TRUE(icon_);
        // Docked means listed at the same place twice in a row: the dock lays icons out
        // after it first maps them.
        std::optional<test::WindowInfo> last;
        ASSERT_TRUE(test::wait_until(
            [&] {
                auto icons = desktop_->tray_icons(kName);
                if (icons.size() != 1) {
                    last.reset();
                    return false;
                }
                const auto& now = icons.front();
                const bool settled = last && last->x == now.x && last->y == now.y && last->width == now.width &&
                                     last->height == now.height;
                last = now;
                where_ = now;
                // trayer sends no sign when it is done placing the icon: the same place
                // 100 ms apart counts as docked.
                if (!settled) std::this_thread::sleep_for(100ms);
                return settled;
            },
            10s))
            << "the icon never docked in trayer";
        (void)platform::poll_tray_menu_events();
        (void)platform::poll_tray_icon_events();
    }
    void TearDown() override {
        // Leave no menu open for the next case.
        if (desktop_->open_menu()) desktop_->xdotool({"key", "Escape"});
        test::wait_until([&] { return !desktop_->open_menu(); }, 2s);
    }

    // The dock may still move or re-map the icon after it first lists it, so each look
    // starts from where the icon is now.
    std::vector<std::uint8_t> icon_pixels() {
        auto icons = desktop_->tray_icons(kName);
        if (icons.size() == 1) where_ = icons.front();
        return desktop_->grab(where_.x, where_.y, where_.width, where_.height);
    }

    void click_icon(int button, int repeat = 1) {
        const int cx = where_.x + int(where_.width) / 2, cy = where_.y + int(where_.height) / 2;
        ASSERT_EQ(desktop_->xdotool({"mousemove", std::to_string(cx), std::to_string(cy), "click", "--repeat",
                                     std::to_string(repeat), "--delay", "60", std::to_string(button)}),
                  0);
    }

    static inline test::Desktop* desktop_ = nullptr;
    static inline platform::TrayIcon* icon_ = nullptr;
    test::WindowInfo where_;
};

TEST_F(Tray, PictureFollowsTheState) {
    // The logo's bars fade into the same green as the transcription dot, so the dot shows
    // as green pixels beyond the idle picture's own.
    const Rgb red{255, 68, 68}, green{126, 255, 111};
    struct Counts {
        int red, green;
    };
    auto counts = [&] {
        const auto px = icon_pixels();
        return Counts{count_near(px, red), count_near(px, green)};
    };
    auto show = [&](TrayState state, const std::function<bool(Counts)>& looks_right) {
        EXPECT_TRUE(icon_->set_picture(tray_picture(state)));
        const bool ok = test::wait_until([&] { return looks_right(counts()); }, 3s);
        const Counts c = counts();
        EXPECT_TRUE(ok) << "state " << int(state) << ": red " << c.red << ", green " << c.green;
    };
    show(TrayState::Idle, [](Counts c) { return c.red == 0; });
    // trayer redraws its background behind the icon with no sign to wait for; the
    // baseline is read once it had time to.
    std::this_thread::sleep_for(200ms);
    const Counts idle = counts();
    show(TrayState::Recording, [](Counts c) { return c.red > 4; });
    show(TrayState::Transcribing, [&](Counts c) { return c.red == 0 && c.green > idle.green + 4; });
    show(TrayState::Idle, [&](Counts c) { return c.red == 0 && c.green == idle.green; });
}

TEST_F(Tray, UnusablePictureIsRefused) {
    EXPECT_FALSE(icon_->set_picture({}));
    EXPECT_FALSE(icon_->set_picture({32, 32, std::vector<std::uint8_t>(10)}));
    EXPECT_FALSE(platform::TrayIcon::create({.title = kName, .tooltip = "", .picture = {}, .menu = {}}));
}

// The tooltip shows on hover, in a window of its own whose width follows the text.
TEST_F(Tray, TooltipFollowsTheState) {
    auto tooltip = [&]() -> std::optional<test::WindowInfo> {
        for (const auto& w : desktop_->windows()) {
            if (w.viewable && w.override_redirect && w.height > 10 && w.height < 60 && w.width > 60) return w;
        }
        return std::nullopt;
    };
    auto tooltip_width = [&]() -> unsigned {
        desktop_->xdotool({"mousemove", "600", "400"});
        EXPECT_TRUE(test::wait_until([&] { return !tooltip(); }, 5s));
        desktop_->xdotool({"mousemove", std::to_string(where_.x + 10), std::to_string(where_.y + 10)});
        std::optional<test::WindowInfo> shown;
        test::wait_until([&] { return (shown = tooltip()).has_value(); }, 5s);
        return shown ? shown->width : 0;
    };
    ASSERT_TRUE(icon_->set_tooltip(tray_tooltip(TrayState::Idle)));
    const unsigned idle = tooltip_width();
    ASSERT_TRUE(icon_->set_tooltip(tray_tooltip(TrayState::Recording)));
    const unsigned recording = tooltip_width();
    ASSERT_TRUE(icon_->set_tooltip(tray_tooltip(TrayState::Idle)));
    const unsigned idle_again = tooltip_width();
    EXPECT_GT(idle, 0u) << "no tooltip appeared";
    EXPECT_GT(recording, 0u);
    EXPECT_NE(idle, recording);
    EXPECT_EQ(idle, idle_again);
}

struct ClickCase {
    std::string name;
    int button, repeat;
    std::vector<TrayIconEvent> events;
    bool menu_opens;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class TrayClick : public Tray, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(TrayClick, ReportsTheClickAndOpensTheMenu) {
    const auto& c = GetParam();
    click_icon(c.button, c.repeat);
    std::vector<TrayIconEvent> events;
    test::wait_until(
        [&] {
            for (auto e : platform::poll_tray_icon_events()) events.push_back(e);
            return events.size() >= c.events.size() && desktop_->open_menu().has_value() == c.menu_opens;
        },
        1s);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(desktop_->open_menu().has_value(), c.menu_opens);
}

INSTANTIATE_TEST_SUITE_P(Buttons, TrayClick,
                         ::testing::Values(ClickCase{"left", 1, 1, {{ClickKind::Click, MouseButton::Left}}, true},
                                           ClickCase{"right", 3, 1, {{ClickKind::Click, MouseButton::Right}}, true},
                                           ClickCase{"middle", 2, 1, {{ClickKind::Click, MouseButton::Middle}}, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Tray, DoubleClickIsReported) {
    // The first click of the pair opens the menu, which takes the second: double clicks
    // come through only while no menu pops up, i.e. with the middle button here.
    click_icon(2, 2);
    std::vector<TrayIconEvent> events;
    test::wait_until(
        [&] {
            for (auto e : platform::poll_tray_icon_events()) events.push_back(e);
            return events.size() >= 3;
        },
        1s);
    EXPECT_NE(std::find(events.begin(), events.end(), TrayIconEvent{ClickKind::DoubleClick, MouseButton::Middle}),
              events.end());
}

TEST_F(Tray, EveryMenuItemReportsItsId) {
    for (std::size_t item = 0; item < kTrayMenuIds.size(); ++item) {
        click_icon(3);
        std::optional<test::WindowInfo> menu;
        ASSERT_TRUE(test::wait_until([&] { return (menu = desktop_->open_menu()).has_value(); }, 3s));
        const int row = int(menu->height) / int(kTrayMenuIds.size());
        const int y = menu->y + int(menu->height) / 2 + (int(item) - 3) * row;
        // The server delivers the crossing into the item before the click, so a moved
        // pointer (--sync) is all the menu needs to know which item is under it.
        desktop_->xdotool({"mousemove", "--sync", std::to_string(menu->x + int(menu->width) / 2), std::to_string(y)});
        desktop_->xdotool({"click", "1"});
        std::vector<std::uint32_t> picks;
        test::wait_until(
            [&] {
                for (auto id : platform::poll_tray_menu_events()) picks.push_back(id);
                return !picks.empty();
            },
            2s);
        EXPECT_EQ(picks, std::vector<std::uint32_t>{kTrayMenuIds[item]}) << "item " << item;
        ASSERT_TRUE(test::wait_until([&] { return !desktop_->open_menu(); }, 2s));
        (void)platform::poll_tray_icon_events();
    }
}

}  // namespace
}  // namespace zt
