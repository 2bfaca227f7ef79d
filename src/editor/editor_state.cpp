/*
 * Applies the editor's gestures to an EditorState. A drag is begun, updated and ended, and
 * end_drag turns it into one annotation for the current tool or into a crop, while click places
 * texts and numbered badges. Every new annotation goes through append, which empties the redo
 * list, and undo and redo move the newest item between the two lists.
 */
#include "editor/editor_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zt {

EditorState open_editor(CapturedImage image) {
    EditorState s;
    s.image = std::move(image);
    return s;
}

void begin_drag(EditorState& s, Pos p) {
    s.drag_start = p;
    s.drag_current = p;
    // A marker keeps every drag point, so its path restarts from the press point here.
    if (s.tool == EditorTool::Marker) {
        s.marker_points.clear();
        s.marker_points.push_back(p);
    }
}

void update_drag(EditorState& s, Pos p) {
    s.drag_current = p;
    // The marker path grows by one point per update; other tools keep only the latest position.
    if (s.tool == EditorTool::Marker) s.marker_points.push_back(p);
}

uint32_t round_to_u32(float v) {
    // Negative values and NaN both give 0; e.g. 12.5 gives 13 and -3 gives 0.
    if (std::isnan(v) || v <= 0) return 0;
    const double r = std::round(static_cast<double>(v));
    if (r >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
}

namespace {

void append(EditorState& s, Annotation a) {
    s.annotations.push_back(std::move(a));
    // A new mark drops the undone ones, so redo cannot bring them back on top of a changed
    // history.
    s.redo.clear();
}

void crop(EditorState& s, Pos a, Pos b) {
    // Corners are sorted and then rounded, so the drag may run in any direction; e.g. (100.4, 50)
    // to (20, 80.6) gives x 20..100 and y 50..81.
    const uint32_t x0 = round_to_u32(std::min(a.x, b.x));
    const uint32_t y0 = round_to_u32(std::min(a.y, b.y));
    const uint32_t x1 = round_to_u32(std::max(a.x, b.x));
    const uint32_t y1 = round_to_u32(std::max(a.y, b.y));
    // At least 9 pixels each way; 64-bit so that a point near the top of the range cannot wrap.
    if (uint64_t{x0} + 8 >= x1 || uint64_t{y0} + 8 >= y1) return;
    s.image = crop_image(s.image, x0, y0, x1 - x0, y1 - y0);
    ++s.image_revision;
    // Pixel coordinates shift with the crop, so existing marks and redo entries are dropped rather
    // than left out of place.
    s.annotations.clear();
    s.redo.clear();
    s.tool = EditorTool::Arrow;
}

// Code points with the Unicode White_Space property.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Sequence length from the lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, otherwise four.
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        if (i + extra >= text.size()) return false;  // a cut sequence is not white space
        // The lead byte gives its payload bits and each continuation adds six; e.g. C2 A0 gives
        // 0xC2 & 0x1F = 2, then (2 << 6) | 0x20 = 0xA0.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!is_space(c)) return false;
        i += extra + 1;
    }
    return true;
}

void end_drag(EditorState& s) {
    // Both drag points are taken out first, so the gesture ends even when the tool adds nothing.
    const std::optional<Pos> start = std::exchange(s.drag_start, std::nullopt);
    const std::optional<Pos> current = std::exchange(s.drag_current, std::nullopt);
    if (!start || !current) return;
    const Pos a = *start;
    const Pos c = *current;
    const Pos lo{std::min(a.x, c.x), std::min(a.y, c.y)};
    const Pos hi{std::max(a.x, c.x), std::max(a.y, c.y)};
    switch (s.tool) {
        case EditorTool::Arrow: append(s, Arrow{a, c, s.color, s.width}); break;
        case EditorTool::Rect: append(s, Rect{lo, hi, s.color, s.width}); break;
        case EditorTool::Line: append(s, Line{a, c, s.color, s.width}); break;
        case EditorTool::Marker:
            // A press without any update leaves one point, which has no segment to draw.
            if (s.marker_points.size() < 2) break;
            // The point list moves into the mark and leaves marker_points empty; the stroke is
            // drawn at alpha 110 and 3.5 times the width, e.g. width 4 gives 14.
            append(s, Marker{std::exchange(s.marker_points, {}), Rgba{s.color.r, s.color.g, s.color.b, 110},
                             s.width * 3.5f});
            break;
        case EditorTool::Blur: append(s, Blur{lo, hi, 14}); break;
        case EditorTool::Crop: crop(s, a, c); break;
        case EditorTool::Number:
        case EditorTool::Text: break;  // these act on clicks
    }
}

void click(EditorState& s, Pos p) {
    switch (s.tool) {
        case EditorTool::Text:
            if (is_blank(s.text)) return;
            // Font size is 4.5 × width kept within 14..48; e.g. width 2 gives 9, raised to 14.
            append(s, Text{s.text, p, s.color, std::clamp(s.width * 4.5f, 14.0f, 48.0f)});
            return;
        case EditorTool::Number:
            append(s, Number{p, s.next_number, s.color});
            ++s.next_number;  // never given back by undo
            return;
        default: return;
    }
}

void undo(EditorState& s) {
    if (s.annotations.empty()) return;
    s.redo.push_back(std::move(s.annotations.back()));
    s.annotations.pop_back();
}

void redo(EditorState& s) {
    if (s.redo.empty()) return;
    s.annotations.push_back(std::move(s.redo.back()));
    s.redo.pop_back();
}

}  // namespace zt
