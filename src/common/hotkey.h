#pragma once
// Hotkey texts such as "Ctrl+Shift+S": a modifier set plus exactly one key.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zt {

enum Modifier : std::uint8_t { kModAlt = 1, kModCtrl = 2, kModShift = 4, kModWin = 8 };

enum class Key : std::uint8_t {
    D0,
    D1,
    D2,
    D3,
    D4,
    D5,
    D6,
    D7,
    D8,
    D9,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Space,
    Home,
    End,
    Insert,
    Delete,
    PageUp,
    PageDown,
    PrintScreen,
};

struct HotKey {
    std::uint8_t modifiers = 0;  // Modifier bits
    Key key = Key::A;

    // Equal hotkeys have equal ids; the registry reports events by id.
    std::uint32_t id() const { return (static_cast<std::uint32_t>(modifiers) << 8) | static_cast<std::uint32_t>(key); }
    bool operator==(const HotKey&) const = default;
};

// Pieces split at "+", trimmed, compared case-insensitively; an unknown piece clears the
// key chosen so far, the last key wins, and without a key there is no hotkey.
std::optional<HotKey> parse_hotkey(std::string_view text);

}  // namespace zt
