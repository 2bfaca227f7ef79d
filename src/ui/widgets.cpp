/*
 * Drawing helpers shared by the pages, built on ImGui. Text and button helpers push a font,
 * colours or style variables, draw one item and pop them in reverse order, so ImGui's stacks stay
 * balanced. input_string lets ImGui grow a std::string through a resize callback. PanelFrame draws
 * its contents on a front draw channel, and its destructor measures them and paints the panel
 * behind them, so its scope must enclose the contents. probe_item logs item rectangles only when
 * debug logging for its target is on.
 */
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/logging.h"
#include "ui/fonts.h"
#include "ui/imgui_color.h"
#include "ui/theme.h"

namespace zt::ui {
namespace {

constexpr std::string_view kProbeTarget = "Zorvik_Tavolin::ui::widgets";

// Called by ImGui when the edited text outgrows the buffer. The string takes the new length, and
// ImGui gets the new data pointer, because resizing may move the storage.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

struct ProbeRect {
    int x, y, w, h;
    bool active;
    std::string text;
    bool operator==(const ProbeRect&) const = default;
};

}  // namespace

void probe_item(std::string_view name, std::string_view shown) {
    // Read once per process: switching the level on later does not start probing.
    static const bool on = log::enabled(log::Level::Debug, kProbeTarget);
    if (!on) return;
    static std::map<std::string, ProbeRect, std::less<>> seen;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const ProbeRect r{static_cast<int>(a.x),       static_cast<int>(a.y), static_cast<int>(b.x - a.x),
                      static_cast<int>(b.y - a.y), ImGui::IsItemActive(), std::string(shown)};
    auto it = seen.find(name);
    // No change since the last log for this name: nothing is written, so a still screen logs each
    // widget once.
    if (it != seen.end() && it->second == r) return;
    if (it == seen.end()) it = seen.emplace(std::string(name), r).first;
    it->second = r;
    // Visible part too: a widget scrolled out of its area is still laid out.
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    // Half a point of slack on each side absorbs fractional item edges against the clip rectangle.
    const bool visible =
        a.x >= clip.Min.x - 0.5f && a.y >= clip.Min.y - 0.5f && b.x <= clip.Max.x + 0.5f && b.y <= clip.Max.y + 0.5f;
    log::debug(kProbeTarget, "Widget",
               {{"name", std::string(name)},
                {"x", std::to_string(r.x)},
                {"y", std::to_string(r.y)},
                {"w", std::to_string(r.w)},
                {"h", std::to_string(r.h)},
                {"visible", visible ? "1" : "0"},
                {"active", r.active ? "1" : "0"},
                {"text", r.text}});
}

void text(std::string_view s, Rgba colour, float size) {
    if (size > 0) ImGui::PushFont(font(size));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopStyleColor();
    if (size > 0) ImGui::PopFont();
}

void text_wrapped(std::string_view s, Rgba colour, float size) {
    if (size > 0) ImGui::PushFont(font(size));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
    // A negative wrap position means no wrap is active. Only then is a wrap at the window's right
    // edge pushed, so an enclosing wrap, such as PanelFrame's, is kept.
    const float wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos;
    if (wrap < 0) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    if (wrap < 0) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    if (size > 0) ImGui::PopFont();
}

float text_width(std::string_view s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x; }

float button_width(std::string_view label) { return text_width(label) + ImGui::GetStyle().FramePadding.x * 2; }

float frame_height() { return ImGui::GetFrameHeight(); }

bool compact_checkbox(const char* label, bool& value) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4, 3});
    const bool changed = ImGui::Checkbox(label, &value);
    ImGui::PopStyleVar();
    return changed;
}

bool compact_radio(const char* label, bool active) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4, 3});
    const bool clicked = ImGui::RadioButton(label, active);
    ImGui::PopStyleVar();
    return clicked;
}

void rule(float width, float spacing) {
    // ImGui already adds item spacing after each item, so only the excess is inserted, clamped at
    // zero: with spacing 16 and item spacing 10, each dummy adds 6.
    ImGui::Dummy({0, std::max(0.0f, spacing - ImGui::GetStyle().ItemSpacing.y)});
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(p, {p.x + width, p.y}, to_imu32(kOutline), 1.0f);
    ImGui::Dummy({width, 1});
    ImGui::Dummy({0, std::max(0.0f, spacing - ImGui::GetStyle().ItemSpacing.y)});
}

bool input_string(const char* id, std::string& value, float width, ImGuiInputTextFlags flags) {
    ImGui::SetNextItemWidth(width);
    // capacity()+1 counts the terminator slot a std::string always has. When typing outgrows it,
    // the resize callback enlarges the string.
    return ImGui::InputText(id, value.data(), value.capacity() + 1, flags | ImGuiInputTextFlags_CallbackResize,
                            resize_string, &value);
}

bool styled_button(const char* label, const ButtonLook& look, bool enabled) {
    if (look.size > 0) ImGui::PushFont(font(look.size));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, look.rounding);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(look.text));
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(look.fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(look.fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(kPressed));
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label);
    if (!enabled) ImGui::EndDisabled();
    // Hover counts only when enabled; a disabled button keeps its own outline colour at alpha 120.
    const bool hovered = enabled && ImGui::IsItemHovered();
    const Rgba edge = hovered ? kAccentCyan : look.outline;
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        to_imu32(enabled ? edge : with_alpha(edge, 120)), look.rounding, 0,
                                        ImGui::IsItemActive() ? 1.2f : 1.0f);
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    if (look.size > 0) ImGui::PopFont();
    return clicked && enabled;
}

bool button(const char* label, bool enabled) {
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label);
    if (!enabled) ImGui::EndDisabled();
    // Disabled buttons skip the stateful outline, and with the theme's frame border at zero they
    // show none.
    if (enabled) outline_last_item();
    return clicked && enabled;
}

PanelFrame::PanelFrame(const char* id) {
    ImGui::PushID(id);
    start_ = ImGui::GetCursorScreenPos();
    // At least twice the margin, so inner_width never goes negative in a narrow window.
    width_ = std::max(2 * kMargin, ImGui::GetContentRegionAvail().x);
    inner_width_ = width_ - 2 * kMargin;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The panel's height is known only after its contents are laid out. So the contents go to
    // channel 1 now, and the destructor paints the background on channel 0, which ChannelsMerge
    // puts underneath.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos({start_.x + kMargin, start_.y + kMargin});
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + inner_width_);
}

PanelFrame::~PanelFrame() {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // After EndGroup the group is the last item, so its bottom plus the margin is the panel's
    // lower edge.
    const float bottom = ImGui::GetItemRectMax().y + kMargin;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->ChannelsSetCurrent(0);
    const ImVec2 end{start_.x + width_, bottom};
    dl->AddRectFilled(start_, end, to_imu32(with_alpha(kPanel, 238)), 14.0f);
    dl->AddRect(start_, end, to_imu32(kOutline), 14.0f, 0, 1.0f);
    dl->ChannelsMerge();
    // Back to the panel's top, then one dummy of the full panel size, so later layout continues
    // below the panel.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy({width_, bottom - start_.y});
    ImGui::PopID();
}

// Minutes are not wrapped: 3725 seconds gives 62:05.
std::string minutes_seconds(std::uint64_t seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return buf;
}

}  // namespace zt::ui
