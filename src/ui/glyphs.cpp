#include "ui/glyphs.h"

#include <vector>

namespace zt::ui {

namespace {

constexpr char32_t kIcons[] = {
    // Punctuation and signs
    U'–',
    U'—',
    U'•',
    U'…',
    U'№',
    U'→',
    U'↔',
    U'−',
    U'≈',
    U'≤',
    U'≥',
    U'\uFFFD',
    // Status and button icons
    U'ℹ',
    U'✔',
    U'✖',
    U'■',
    U'⏹',
    U'▶',
    U'☁',
    U'⚠',
    U'⚡',
    U'✂',
    U'⬇',
    U'↺',
    // Pictographs (above U+FFFF: they need 32-bit ImWchar)
    U'🌐',
    U'🎙',
    U'🎬',
    U'🎲',
    U'💾',
    U'📂',
    U'📋',
    U'📐',
    U'📖',
    U'📝',
    U'🔌',
    U'🔴',
    U'🖥',
    U'🖼',
    U'🗑',
    U'🟢',
};

std::vector<ImWchar> single_ranges() {
    std::vector<ImWchar> out;
    for (char32_t c : kIcons) {
        out.push_back(static_cast<ImWchar>(c));
        out.push_back(static_cast<ImWchar>(c));
    }
    return out;
}

}  // namespace

std::span<const char32_t> icon_code_points() { return kIcons; }

const ImWchar* text_glyph_ranges() {
    static const std::vector<ImWchar> ranges = [] {
        // Russian and its neighbours; the rest of the Cyrillic block would grow
        // the atlas by half for letters no text of ours uses.
        std::vector<ImWchar> r = {0x0020, 0x00FF, 0x0400, 0x045F, 0x0490, 0x0491};
        for (ImWchar c : single_ranges()) r.push_back(c);
        r.push_back(0);
        return r;
    }();
    return ranges.data();
}

const ImWchar* icon_glyph_ranges() {
    static const std::vector<ImWchar> ranges = [] {
        std::vector<ImWchar> r = single_ranges();
        r.push_back(0);
        return r;
    }();
    return ranges.data();
}

}  // namespace zt::ui
