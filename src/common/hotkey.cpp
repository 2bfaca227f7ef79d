/*
 * Parses hotkey text by splitting at '+', then trimming and lower-casing each piece. Each piece
 * becomes either modifier bits, OR-ed together, or a key looked up by digit, letter, function
 * number or name.
 */
#include "common/hotkey.h"

#include <array>
#include <string>
#include <utility>

namespace zt {
namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::optional<std::uint8_t> modifier_of(std::string_view p) {
    if (p == "ctrl" || p == "control") return kModCtrl;
    if (p == "shift") return kModShift;
    if (p == "alt") return kModAlt;
    if (p == "win" || p == "meta" || p == "super") return kModWin;
    return std::nullopt;
}

std::optional<Key> key_of(std::string_view p) {
    // Relies on D0–D9 and A–Z each being consecutive in Key.
    if (p.size() == 1 && p[0] >= '0' && p[0] <= '9') return static_cast<Key>(static_cast<int>(Key::D0) + (p[0] - '0'));
    if (p.size() == 1 && p[0] >= 'a' && p[0] <= 'z') return static_cast<Key>(static_cast<int>(Key::A) + (p[0] - 'a'));
    // A lone "f" has size 1 and is taken as the letter F above.
    if ((p.size() == 2 || p.size() == 3) && p[0] == 'f') {
        int n = 0;
        for (char c : p.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        // Accepts f1 to f12; "f0", "f01" and "f13" are refused.
        if (n >= 1 && n <= 12 && p[1] != '0') return static_cast<Key>(static_cast<int>(Key::F1) + n - 1);
        return std::nullopt;
    }
    static constexpr std::array<std::pair<std::string_view, Key>, 11> kNamed{{
        {"space", Key::Space},
        {"home", Key::Home},
        {"end", Key::End},
        {"insert", Key::Insert},
        {"delete", Key::Delete},
        {"pageup", Key::PageUp},
        {"pagedown", Key::PageDown},
        {"printscreen", Key::PrintScreen},
        {"prtsc", Key::PrintScreen},
        {"prtscr", Key::PrintScreen},
        {"print", Key::PrintScreen},
    }};
    for (const auto& [name, key] : kNamed) {
        if (p == name) return key;
    }
    return std::nullopt;
}

}  // namespace

std::optional<HotKey> parse_hotkey(std::string_view text) {
    std::uint8_t mods = 0;
    std::optional<Key> key;
    size_t pos = 0;
    // Runs once past the last '+' so the final piece is read, and pos ends at size + 1. In "ctrl+"
    // the trailing empty piece is skipped, leaving no key.
    while (pos <= text.size()) {
        size_t plus = text.find('+', pos);
        if (plus == std::string_view::npos) plus = text.size();
        std::string piece = ascii_lower(trim_spaces(text.substr(pos, plus - pos)));
        pos = plus + 1;
        if (piece.empty()) continue;
        if (auto m = modifier_of(piece)) {
            mods |= *m;
        } else {
            // For example, "ctrl+s+zz" ends with no key and so no hotkey.
            key = key_of(piece);  // an unknown piece clears the key
        }
    }
    if (!key) return std::nullopt;
    return HotKey{mods, *key};
}

}  // namespace zt
