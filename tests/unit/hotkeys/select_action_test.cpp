// Which action one dispatcher pass picks from what the three streams delivered.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/tray_icon.h"

namespace zt {
namespace {

using platform::ClickKind;
using platform::HotkeyEvent;
using platform::HotkeyState;
using platform::MouseButton;
using platform::TrayIconEvent;

// The ids only need to differ from each other; kUnknown sits in the unregistered slot 4, so as a
// hotkey it matches nothing, and as a menu id it falls outside the tray's table.
constexpr std::uint32_t kCtrlShiftS = 101, kCtrlShiftF = 102, kF9 = 103, kUnknown = 999;

// Slots as start-up leaves them when the video-area text equals the area-screenshot
// text: both slots hold the same id. The transcription slot failed to register.
std::shared_ptr<HotkeyTable> table() {
    auto t = std::make_shared<HotkeyTable>();
    // The guard lives until the function returns, so every slot write below happens under the
    // table's lock.
    auto guard = t->lock();
    auto& s = t->slots();
    // Slot order as the cases bear out: slot 0 selects ScreenshotArea, slot 1 ScreenshotFull and
    // slot 2 VideoArea, which is why a press of kCtrlShiftS reaches slot 0 before slot 2.
    s[0] = {true, kCtrlShiftS};
    s[1] = {true, kCtrlShiftF};
    s[2] = {true, kCtrlShiftS};
    s[3] = {true, kF9};
    s[4] = {false, kUnknown};
    return t;
}

// One list per stream the dispatcher reads, plus the single action expected from the pass;
// std::nullopt means the pass does nothing.
struct Case {
    std::string name;
    std::vector<HotkeyEvent> hotkeys;
    std::vector<std::uint32_t> picks;
    std::vector<TrayIconEvent> clicks;
    std::optional<DispatchAction> expected;
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SelectAction : public ::testing::TestWithParam<Case> {};

TEST_P(SelectAction, PicksOneAction) {
    const Case& c = GetParam();
    // The shared_ptr returned by table() lives to the end of the full expression, so the reference
    // passed in stays valid for the call, and each case gets fresh slots.
    EXPECT_EQ(select_action(c.hotkeys, c.picks, c.clicks, *table(), kTrayMenuIds), c.expected);
}

const HotkeyEvent press_s{kCtrlShiftS, HotkeyState::Pressed};
const HotkeyEvent release_s{kCtrlShiftS, HotkeyState::Released};
const HotkeyEvent press_f{kCtrlShiftF, HotkeyState::Pressed};

// Read together, the cases rank the streams: a left tray click beats a menu pick, which beats a
// hotkey; among hotkeys the last press wins, while releases, unknown menu ids and right or middle
// clicks leave the earlier choice in place.
INSTANTIATE_TEST_SUITE_P(
    Passes, SelectAction,
    ::testing::Values(
        Case{"nothing_happened", {}, {}, {}, std::nullopt},
        Case{"press_selects_its_slot", {press_f}, {}, {}, DispatchAction::ScreenshotFull},
        Case{"release_does_nothing", {release_s}, {}, {}, std::nullopt},
        Case{"press_then_release_still_acts", {press_s, release_s}, {}, {}, DispatchAction::ScreenshotArea},
        Case{"shared_id_goes_to_the_first_slot", {press_s}, {}, {}, DispatchAction::ScreenshotArea},
        Case{"unregistered_slot_is_not_matched", {{kUnknown, HotkeyState::Pressed}}, {}, {}, std::nullopt},
        Case{"later_press_replaces_earlier", {press_s, press_f}, {}, {}, DispatchAction::ScreenshotFull},
        Case{"menu_open", {}, {1}, {}, DispatchAction::Show},
        Case{"menu_area_screenshot", {}, {2}, {}, DispatchAction::ScreenshotArea},
        Case{"menu_full_screenshot", {}, {3}, {}, DispatchAction::ScreenshotFull},
        Case{"menu_area_video", {}, {4}, {}, DispatchAction::VideoArea},
        Case{"menu_full_video", {}, {5}, {}, DispatchAction::VideoFull},
        Case{"menu_transcription", {}, {6}, {}, DispatchAction::Transcribe},
        Case{"menu_exit", {}, {7}, {}, DispatchAction::Exit},
        Case{"unknown_menu_id_is_ignored", {}, {0, 8, kUnknown}, {}, std::nullopt},
        Case{"menu_pick_replaces_hotkey", {press_f}, {7}, {}, DispatchAction::Exit},
        Case{"left_click_shows", {}, {}, {{ClickKind::Click, MouseButton::Left}}, DispatchAction::Show},
        Case{"left_double_click_shows", {}, {}, {{ClickKind::DoubleClick, MouseButton::Left}}, DispatchAction::Show},
        Case{"right_and_middle_clicks_are_ignored",
             {},
             {},
             {{ClickKind::Click, MouseButton::Right}, {ClickKind::DoubleClick, MouseButton::Middle}},
             std::nullopt},
        Case{"click_replaces_menu_pick", {}, {6}, {{ClickKind::Click, MouseButton::Left}}, DispatchAction::Show},
        Case{"ignored_click_keeps_menu_pick",
             {},
             {6},
             {{ClickKind::Click, MouseButton::Right}},
             DispatchAction::Transcribe}),
    [](const auto& info) { return info.param.name; });

// slot_for scans the slots in order and skips unregistered ones; the write to slot 0 is done under
// the lock in its own scope.
TEST(HotkeyTable, FirstRegisteredSlotInSlotOrderWins) {
    auto t = table();
    EXPECT_EQ(t->slot_for(kCtrlShiftS), HotkeySlot::ScreenshotArea);
    {
        auto guard = t->lock();
        t->slots()[0].registered = false;
    }
    // With slot 0 unregistered, the next slot holding the same id, slot 2, answers.
    EXPECT_EQ(t->slot_for(kCtrlShiftS), HotkeySlot::VideoArea);
    // kUnknown appears only in slot 4, which is unregistered, so no slot matches.
    EXPECT_EQ(t->slot_for(kUnknown), std::nullopt);
}

}  // namespace
}  // namespace zt
