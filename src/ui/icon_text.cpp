#include "ui/icon_text.h"

#include <imgui_internal.h>

#include "ui/imgui_color.h"

namespace zt::ui {

std::optional<Rgba> glyph_colour(char32_t code_point) {
    switch (code_point) {
        case U'🟢': return kAccentGreen;
        case U'🔴': return kRecordingRed;
        default: return std::nullopt;
    }
}

void text_with_icons(std::string_view text, Rgba colour) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    bool first = true;
    auto flush = [&](const char* stop, Rgba c) {
        if (stop == run) return;
        if (!first) ImGui::SameLine(0.0f, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(c));
        ImGui::TextUnformatted(run, stop);
        ImGui::PopStyleColor();
        first = false;
        run = stop;
    };
    while (p < end) {
        unsigned int cp = 0;
        const int len = ImTextCharFromUtf8(&cp, p, end);
        if (len <= 0) break;
        if (const auto own = glyph_colour(static_cast<char32_t>(cp))) {
            flush(p, colour);
            flush(p + len, *own);
        }
        p += len;
    }
    flush(end, colour);
    if (first) ImGui::TextUnformatted("");
}

void draw_glyph(ImDrawList* draw, ImFont* font, float size, ImVec2 pos, char32_t code_point, Rgba colour) {
    if (font == nullptr) return;
    font->RenderChar(draw, size, pos, to_imu32(colour), static_cast<ImWchar>(code_point));
}

}  // namespace zt::ui
