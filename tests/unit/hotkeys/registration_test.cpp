// Registration without a registry, and the menu the dispatcher's ids refer to.
#include <gtest/gtest.h>

#include <set>

#include "app/hotkey_registration.h"
#include "app/tray_icon.h"

namespace zt {
namespace {

// A default HotkeyRegistration has no registry. Re-registering therefore reports
// kHotkeysUnavailable, records nothing, and leaves every slot unregistered. The table lock is held
// while its slots are read.
TEST(Registration, WithoutRegistryApplyReportsTheManagerMissingAndRegistersNothing) {
    HotkeyRegistration hotkeys;
    register_hotkeys_quietly(hotkeys, HotkeysConfig{});
    EXPECT_EQ(reregister_hotkeys(hotkeys, HotkeysConfig{}), kHotkeysUnavailable);
    EXPECT_TRUE(hotkeys.registered.empty());
    auto guard = hotkeys.table->lock();
    for (const auto& slot : hotkeys.table->slots()) EXPECT_FALSE(slot.registered);
}

// The menu items must match kTrayMenuIds position by position. Inserting the ids into a set checks
// that no id repeats, and every item must be enabled.
TEST(TrayMenu, SevenDistinctIdsInTheOrderTheDispatcherMapsThem) {
    const auto items = tray_menu_items();
    ASSERT_EQ(items.size(), kTrayMenuIds.size());
    std::set<std::uint32_t> ids;
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, kTrayMenuIds[i]);
        EXPECT_TRUE(items[i].enabled);
        ids.insert(items[i].id);
    }
    EXPECT_EQ(ids.size(), items.size());
    EXPECT_EQ(items.front().text, "Открыть Zorvik Tavolin");
    EXPECT_EQ(items.back().text, "Выход");
}

// Each tray state has its own 32 × 32 RGBA picture of 4096 bytes, and no two states share pixels.
TEST(TrayPictures, EachStateIsA32PixelPictureOfItsOwn) {
    const auto idle = tray_picture(TrayState::Idle);
    const auto recording = tray_picture(TrayState::Recording);
    const auto transcribing = tray_picture(TrayState::Transcribing);
    for (const auto* p : {&idle, &recording, &transcribing}) {
        EXPECT_EQ(p->width, 32u);
        EXPECT_EQ(p->height, 32u);
        EXPECT_EQ(p->rgba.size(), 32u * 32u * 4u);
    }
    EXPECT_NE(idle.rgba, recording.rgba);
    EXPECT_NE(idle.rgba, transcribing.rgba);
    EXPECT_NE(recording.rgba, transcribing.rgba);
}

}  // namespace
}  // namespace zt
