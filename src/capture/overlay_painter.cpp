/*
 * Builds each overlay frame in memory: dim_pixels first fills the frame from the bright picture.
 * After that comes either a one-pixel crosshair through the pointer or, while dragging, the bright
 * selection with its 2-pixel outline, the label box and the size text. Drawing goes through
 * fill_box, copy_box and put, which clip to the frame, so boxes and text may reach past its edges.
 */
#include "capture/overlay_painter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zt {
namespace {

// 6 × 10 glyphs with 2-pixel strokes, drawn 3 rows below the text origin so that a line of
// digits sits in the middle of the 22-pixel label box.
constexpr int kGlyphW = 6;
constexpr int kGlyphH = 10;
constexpr int kGlyphTop = 3;
// One glyph width plus a blank column; characters without a glyph move on by kBlankAdvance
// instead. So "12x34" is 5 × 7 = 35 pixels wide.
constexpr int kAdvance = 7;
constexpr int kBlankAdvance = 4;

// Each row string holds kGlyphW cells, with '#' for a set pixel; draw_label_text reads exactly
// kGlyphW cells of each of the kGlyphH rows.
struct Glyph {
    char c;
    std::array<const char*, kGlyphH> rows;
};

constexpr std::array<Glyph, 11> kGlyphs{{
    {'0', {".####.", "##..##", "##..##", "##.###", "##.###", "###.##", "###.##", "##..##", "##..##", ".####."}},
    {'1', {"..##..", ".###..", "####..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "######"}},
    {'2', {".####.", "##..##", "....##", "....##", "...##.", "..##..", ".##...", "##....", "##....", "######"}},
    {'3', {".####.", "##..##", "....##", "....##", "..###.", "....##", "....##", "....##", "##..##", ".####."}},
    {'4', {"...##.", "..###.", ".####.", "##.##.", "##.##.", "######", "...##.", "...##.", "...##.", "...##."}},
    {'5', {"######", "##....", "##....", "#####.", "....##", "....##", "....##", "....##", "##..##", ".####."}},
    {'6', {".####.", "##..##", "##....", "##....", "#####.", "##..##", "##..##", "##..##", "##..##", ".####."}},
    {'7', {"######", "....##", "....##", "...##.", "...##.", "..##..", "..##..", ".##...", ".##...", ".##..."}},
    {'8', {".####.", "##..##", "##..##", "##..##", ".####.", "##..##", "##..##", "##..##", "##..##", ".####."}},
    {'9', {".####.", "##..##", "##..##", "##..##", "##..##", ".#####", "....##", "....##", "##..##", ".####."}},
    {'x', {"......", "......", "......", "##..##", "##..##", ".####.", "..##..", ".####.", "##..##", "##..##"}},
}};

// Linear search over the 11 glyphs; null for any other character, including an upper-case 'X'.
const Glyph* find_glyph(char c) {
    for (const auto& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

void put(PixelView f, int32_t x, int32_t y, uint32_t color) {
    // Pixels outside the frame are dropped, which lets glyphs hang off an edge.
    if (x < 0 || y < 0 || x >= f.width || y >= f.height) return;
    f.pixels[static_cast<size_t>(y) * f.width + x] = color;
}

// Copies a box of `src` into `frame` at the same place.
void copy_box(ConstPixelView src, PixelView frame, SelectionBox b) {
    // Reads `bright` at the same offsets it writes, so both buffers must share the frame's size;
    // an inverted or fully clipped box copies nothing.
    const int32_t left = std::clamp(b.left, 0, frame.width);
    const int32_t right = std::clamp(b.right, 0, frame.width);
    const int32_t top = std::clamp(b.top, 0, frame.height);
    const int32_t bottom = std::clamp(b.bottom, 0, frame.height);
    if (left >= right) return;
    for (int32_t y = top; y < bottom; ++y) {
        const size_t at = static_cast<size_t>(y) * frame.width + left;
        std::memcpy(frame.pixels.data() + at, src.pixels.data() + at, static_cast<size_t>(right - left) * 4);
    }
}

}  // namespace

// Each side is clamped into the frame; the max with 0 turns an inverted box, say left 30 and right
// 20, into an empty fill instead of a negative count.
void fill_box(PixelView frame, SelectionBox b, uint32_t color) {
    const int32_t left = std::clamp(b.left, 0, frame.width);
    const int32_t right = std::clamp(b.right, 0, frame.width);
    const int32_t top = std::clamp(b.top, 0, frame.height);
    const int32_t bottom = std::clamp(b.bottom, 0, frame.height);
    for (int32_t y = top; y < bottom; ++y)
        std::fill_n(frame.pixels.data() + static_cast<size_t>(y) * frame.width + left, std::max(right - left, 0),
                    color);
}

int32_t draw_label_text(PixelView frame, int32_t x, int32_t y, std::string_view text, uint32_t color) {
    const int32_t start = x;
    for (char c : text) {
        const Glyph* g = find_glyph(c);
        if (g == nullptr) {
            x += kBlankAdvance;
            continue;
        }
        for (int row = 0; row < kGlyphH; ++row)
            for (int col = 0; col < kGlyphW; ++col)
                if (g->rows[row][col] == '#') put(frame, x + col, y + kGlyphTop + row, color);
        x += kAdvance;
    }
    // The width includes the gap after the last glyph.
    return x - start;
}

void paint_overlay_frame(const OverlayModel& m, ConstPixelView bright, PixelView frame) {
    dim_pixels(bright.pixels, frame.pixels);
    const uint32_t accent = overlay_accent(m.video_mode);
    if (!m.dragging) {
        // Idle: one row at m.y1 and one column at m.x1, each across the whole frame.
        fill_box(frame, {0, m.y1, frame.width, m.y1 + 1}, accent);
        fill_box(frame, {m.x1, 0, m.x1 + 1, frame.height}, accent);
        return;
    }
    const SelectionBox box = drag_box(m);
    // Restores the undimmed pixels inside the selection before the outline is drawn over its
    // border.
    copy_box(bright, frame, box);
    // A 2-pixel pen centred on the rectangle's edges.
    fill_box(frame, {box.left - 1, box.top - 1, box.right + 1, box.top + 1}, accent);
    fill_box(frame, {box.left - 1, box.bottom - 1, box.right + 1, box.bottom + 1}, accent);
    fill_box(frame, {box.left - 1, box.top - 1, box.left + 1, box.bottom + 1}, accent);
    fill_box(frame, {box.right - 1, box.top - 1, box.right + 1, box.bottom + 1}, accent);

    // The label background is filled before the text so the digits sit on it; the text gives the
    // box's width and height in pixels.
    const LabelPlacement label = label_placement(box.left, box.top);
    fill_box(frame, label.box, kLabelBackground);
    draw_label_text(frame, label.text_x, label.text_y, size_label(box.right - box.left, box.bottom - box.top), accent);
}

}  // namespace zt
