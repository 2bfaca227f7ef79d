#pragma once
// One open screenshot with its marks, undo and redo lists and tool settings, and the
// gestures that edit it. Used only on the frame-loop thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/image.h"
#include "editor/annotation.h"

namespace zt {

enum class EditorTool : uint8_t { Crop = 0, Arrow, Rect, Line, Marker, Blur, Number, Text };

struct EditorState {
    CapturedImage image;
    // Bumped whenever `image` changes (a crop): the canvas rebuilds its texture when the
    // revision it uploaded differs. The GPU texture itself belongs to the UI.
    uint64_t image_revision = 0;
    std::string text = "Комментарий";
    std::vector<Annotation> annotations;
    std::vector<Annotation> redo;  // last element is redone first
    std::vector<Pos> marker_points;
    std::optional<Pos> drag_start;
    std::optional<Pos> drag_current;
    Rgba color{239, 68, 68, 255};
    float width = 4.0f;  // 2 to 14
    uint32_t next_number = 1;
    EditorTool tool = EditorTool::Arrow;
};

EditorState open_editor(CapturedImage image);

// Positions come in image pixels, already clamped to the image.
void begin_drag(EditorState& s, Pos p);
void update_drag(EditorState& s, Pos p);
void end_drag(EditorState& s);
void click(EditorState& s, Pos p);

void undo(EditorState& s);
void redo(EditorState& s);
inline bool can_undo(const EditorState& s) { return !s.annotations.empty(); }
inline bool can_redo(const EditorState& s) { return !s.redo.empty(); }

// Rounds half away from zero and saturates into 0..UINT32_MAX (NaN gives 0).
uint32_t round_to_u32(float v);
// True when the UTF-8 text holds nothing but white space.
bool is_blank(std::string_view text);

}  // namespace zt
