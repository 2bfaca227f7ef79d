/*
 * Draws text in which the 🟢 and 🔴 signs keep their own colour. text_with_icons walks the UTF-8
 * string and emits plain runs as ordinary ImGui text items. At each coloured sign it reserves a
 * Dummy box as wide as advance gives and paints the sign into it with draw_glyph. Discs are drawn
 * as filled circles in a fixed box rather than taken from the font, so both signs share one width.
 */
#include "ui/icon_text.h"

#include <imgui_internal.h>

#include "ui/imgui_color.h"

namespace zt::ui {

namespace {

bool is_disc(char32_t code_point) { return code_point == U'🟢' || code_point == U'🔴'; }

// The two fonts that carry 🟢 and 🔴 give them different widths; discs get one
// box so both signs line up alike.
constexpr float kDiscBox = 0.9f;
constexpr float kDiscRadius = 0.31f;

// Widths of other characters scale the font's own advance from its FontSize to the requested size;
// an advance of 10 at FontSize 20 drawn at 15 gives 7.5.
float advance(ImFont* font, float size, char32_t code_point) {
    if (is_disc(code_point)) return size * kDiscBox;
    return font->GetCharAdvance(static_cast<ImWchar>(code_point)) * size / font->FontSize;
}

}  // namespace

std::optional<Rgba> glyph_colour(char32_t code_point) {
    switch (code_point) {
        case U'🟢': return kAccentGreen;
        case U'🔴': return kRecordingRed;
        default: return std::nullopt;
    }
}

void draw_glyph(ImDrawList* draw, ImFont* font, float size, ImVec2 pos, char32_t code_point, Rgba colour) {
    // A font without a positive size would make the size scaling meaningless, so nothing is drawn.
    if (font == nullptr || font->FontSize <= 0.0f) return;
    if (is_disc(code_point)) {
        const float width = advance(font, size, code_point);
        // The disc is centred at half the box width and 0.55 of the size down; at size 20 that is
        // (9, 11) from pos, with radius 6.2.
        draw->AddCircleFilled(ImVec2(pos.x + width / 2.0f, pos.y + size * 0.55f), size * kDiscRadius, to_imu32(colour),
                              24);
        return;
    }
    font->RenderChar(draw, size, pos, to_imu32(colour), static_cast<ImWchar>(code_point));
}

void text_with_icons(std::string_view text, Rgba colour) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    bool first = true;
    // Every item after the first goes on the same line with zero spacing, so plain runs and signs
    // join into one visual line.
    auto next_item = [&] {
        if (!first) ImGui::SameLine(0.0f, 0.0f);
        first = false;
    };
    auto flush_text = [&](const char* stop) {
        if (stop == run) return;
        next_item();
        ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
        ImGui::TextUnformatted(run, stop);
        ImGui::PopStyleColor();
    };
    while (p < end) {
        unsigned int cp = 0;
        const int len = ImTextCharFromUtf8(&cp, p, end);
        // On a byte sequence the decoder gives no length for, decoding stops; the flush after the
        // loop prints everything from the last sign on as plain text.
        if (len <= 0) break;
        if (const auto own = glyph_colour(static_cast<char32_t>(cp))) {
            flush_text(p);
            next_item();
            ImFont* font = ImGui::GetFont();
            const float size = ImGui::GetFontSize();
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(advance(font, size, cp), size));
            draw_glyph(ImGui::GetWindowDrawList(), font, size, pos, static_cast<char32_t>(cp), *own);
            // The next plain run starts after the sign's bytes, so a sign is never also printed by
            // TextUnformatted.
            run = p + len;
        }
        p += len;
    }
    flush_text(end);
    // Empty text emitted no item at all; an empty text item still takes one line's height.
    if (first) ImGui::TextUnformatted("");
}

}  // namespace zt::ui
