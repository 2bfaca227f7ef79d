#pragma once
// Pieces the pages share: the panel frame, coloured text at a size, buttons in
// the theme's accents, a text field bound to a std::string, and the widget
// probe the UI tests use to find things on screen.
#include <imgui.h>

#include <string>
#include <string_view>

#include "ui/palette.h"

namespace zt::ui {

// Logs `name` with the last item's rectangle (window coordinates), whether it
// is held or being edited, and `text` when given (never a secret), whenever one
// of them changes; at debug level under
// "Zorvik_Tavolin::ui::widgets", for the UI tests. Nothing when that is off.
void probe_item(std::string_view name, std::string_view text = {});

// Text in `colour` at `size` points; 0 keeps the current font.
void text(std::string_view s, Rgba colour, float size = 0);
// Wrapped at the current wrap position.
void text_wrapped(std::string_view s, Rgba colour, float size = 0);
// Widths in the current font.
float text_width(std::string_view s);
float button_width(std::string_view label);
float frame_height();

// Check box and radio button sized to the text rather than to the buttons'
// padding, which would make them as tall as a button.
bool compact_checkbox(const char* label, bool& value);
bool compact_radio(const char* label, bool active);

// A horizontal rule `width` long with `spacing` above and below.
void rule(float width, float spacing);

// A single-line field editing `value` in place; true when it changed.
bool input_string(const char* id, std::string& value, float width, ImGuiInputTextFlags flags = 0);

struct ButtonLook {
    Rgba text = kText;
    Rgba fill = kControl;
    Rgba outline = kOutline;
    float rounding = 10;
    float size = 0;  // font size, 0: current
};
// A button in its own colours; disabled draws dimmed and never reports a click.
bool styled_button(const char* label, const ButtonLook& look, bool enabled = true);
// A themed button that can be disabled.
bool button(const char* label, bool enabled = true);

// The framed panel of the home, settings and history pages: fill (18, 18, 20)
// at alpha 238, a 1-point outline, corner radius 14, 16 points inside. It spans
// the available width and grows with its contents.
class PanelFrame {
public:
    explicit PanelFrame(const char* id);
    ~PanelFrame();
    PanelFrame(const PanelFrame&) = delete;
    PanelFrame& operator=(const PanelFrame&) = delete;
    // Width inside the margins.
    float inner_width() const { return inner_width_; }
    float inner_right() const { return start_.x + width_ - kMargin; }

    static constexpr float kMargin = 16;

private:
    ImVec2 start_;
    float width_;
    float inner_width_;
};

// "ИДЁТ ЗАПИСЬ" style clock: whole minutes (not wrapped at 60) and seconds.
std::string minutes_seconds(std::uint64_t seconds);

}  // namespace zt::ui
