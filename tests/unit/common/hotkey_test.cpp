/*
 * Checks parse_hotkey against a table of cases. Going by the cases, parsing ignores case, trims
 * spaces around '+', skips empty parts, accepts several names for each modifier and lets a later
 * key replace an earlier one. It requires the last non-modifier part to be a known key, and it
 * accepts F1 to F12 only without a leading zero.
 */
#include "common/hotkey.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(ParseHotkey, Table) {
    struct Case {
        const char* text;
        std::optional<HotKey> expected;
    };
    const std::uint8_t cs = kModCtrl | kModShift;
    const Case cases[] = {
        {"Ctrl+Shift+S", HotKey{cs, Key::S}},
        {"Shift + ctrl + s", HotKey{cs, Key::S}},
        {"CONTROL+SHIFT+s", HotKey{cs, Key::S}},
        {"Ctrl+Shift+S+F", HotKey{cs, Key::F}},
        {"Ctrl+Shift+Ё+S", HotKey{cs, Key::S}},
        {"Ctrl+Shift+S+Ё", std::nullopt},
        {"Ctrl+Shift", std::nullopt},
        {"Ctrl+Ё", std::nullopt},
        {"", std::nullopt},
        {"+++", std::nullopt},
        {"F9", HotKey{0, Key::F9}},
        {"f1", HotKey{0, Key::F1}},
        {"Alt+F12", HotKey{kModAlt, Key::F12}},
        {"F13", std::nullopt},
        {"F0", std::nullopt},
        {"F01", std::nullopt},
        {"PrintScreen", HotKey{0, Key::PrintScreen}},
        {"prtsc", HotKey{0, Key::PrintScreen}},
        {"Win+PrtScr", HotKey{kModWin, Key::PrintScreen}},
        {"super+Print", HotKey{kModWin, Key::PrintScreen}},
        {"Meta+7", HotKey{kModWin, Key::D7}},
        {"Ctrl+PageDown", HotKey{kModCtrl, Key::PageDown}},
        {"ctrl+shift+space", HotKey{cs, Key::Space}},
        {"Ctrl + + Delete", HotKey{kModCtrl, Key::Delete}},
        {"Ctrl+Shift+SS", std::nullopt},
        {"Ctrl+Shift+T\t", std::nullopt},  // only spaces are trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_hotkey(c.text), c.expected) << c.text;
    }
}

// Parsing the same keys in a different order or case gives the same id, while a different modifier
// set or a different key gives a different id.
TEST(ParseHotkey, IdsAreEqualExactlyForEqualHotkeys) {
    auto a = parse_hotkey("Ctrl+Shift+S");
    auto b = parse_hotkey("shift+CTRL+s");
    auto c = parse_hotkey("Ctrl+S");
    auto d = parse_hotkey("Ctrl+Shift+D");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->id(), b->id());
    EXPECT_NE(a->id(), c->id());
    EXPECT_NE(a->id(), d->id());
}

TEST(ParseHotkey, HugeAndBinaryTextNeverCrashes) {
    // One MiB of '+' followed by "x" must still parse to X without a modifier, and the four raw
    // bytes below, including a NUL, must be rejected.
    std::string huge(1 << 20, '+');
    huge += "x";
    EXPECT_EQ(parse_hotkey(huge), (HotKey{0, Key::X}));
    std::string binary("\0\xff+\x80", 4);
    EXPECT_FALSE(parse_hotkey(binary));
}

}  // namespace
}  // namespace zt
