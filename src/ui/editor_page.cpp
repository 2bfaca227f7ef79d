/*
 * Builds the screenshot editor page in ImGui: a wrapping toolbar with tools, colour swatches, line
 * width, a text field, undo/redo and action buttons, then a rule, an optional crop hint and the
 * canvas. On each frame the canvas reuploads the texture when the image revision changes, turns
 * the pointer state into one gesture step that edits EditorState, and paints the marks. Whether a
 * drag is running is kept between frames in ImGui's state storage. Without an editor or a texture,
 * only an empty page with an area-select button is shown, and its press is returned.
 */
#include "ui/editor_page.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "editor/canvas_shapes.h"
#include "ui/editor_canvas_layout.h"
#include "ui/editor_canvas_painter.h"
#include "ui/fonts.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace zt::ui {
namespace {

struct ToolButton {
    EditorTool tool;
    const char* label;
};
// The order here is the left-to-right order of the tool buttons.
constexpr std::array<ToolButton, 8> kTools{{
    {EditorTool::Crop, "Обрезка"},
    {EditorTool::Arrow, "Стрелка"},
    {EditorTool::Rect, "Рамка"},
    {EditorTool::Line, "Линия"},
    {EditorTool::Marker, "Маркер"},
    {EditorTool::Blur, "Размытие"},
    {EditorTool::Number, "Номер"},
    {EditorTool::Text, "Текст"},
}};

// A swatch shows as current only when editor.color equals it exactly.
constexpr std::array<zt::Rgba, 6> kSwatches{{
    {239, 68, 68, 255},
    {250, 204, 21, 255},
    {34, 197, 94, 255},
    {59, 130, 246, 255},
    {255, 255, 255, 255},
    {0, 0, 0, 255},
}};

constexpr Rgba kToolText{220, 224, 232}, kToolOutline{44, 44, 52}, kHintYellow{250, 204, 21};
constexpr float kToolbarFont = 12.5f;
constexpr float kSeparatorSpacing = 6.0f;

// Left-to-right items that continue on the next line when the row is full.
class FlowRow {
public:
    // right_ is the row's right edge, fixed from the cursor and available width when the row is
    // made; every later item wraps against it.
    FlowRow() : right_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x) {}

    // Call before an item of `width`; `gap` is the space before it on the same line.
    void next(float width, float gap) {
        // The first item of a row, or the first one after a dropped rule, stays where the cursor
        // is, with no SameLine.
        if (first_) {
            first_ = false;
            return;
        }
        ImGui::SameLine(0, gap);
        // Wraps when the item would pass the right edge: with the cursor at 600, a width of 80 and
        // right_ at 650, the item moves to a new line.
        if (ImGui::GetCursorScreenPos().x + width > right_) ImGui::NewLine();
    }
    void next(float width) { next(width, ImGui::GetStyle().ItemSpacing.x); }

    // A vertical rule with `spacing` on both sides, one row high. Where the row
    // would wrap before the next item anyway, the rule is left out.
    void separator(float row_height, float next_width) {
        ImGui::SameLine(0, kSeparatorSpacing);
        // The rule needs 1 pixel plus its spacing, and the next item must fit after it; otherwise
        // the row wraps here, and first_ lets the next item start the new line without another
        // SameLine.
        if (ImGui::GetCursorScreenPos().x + 1.0f + kSeparatorSpacing + next_width > right_) {
            ImGui::NewLine();
            first_ = true;
            return;
        }
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddLine({p.x, p.y + 2}, {p.x, p.y + row_height - 2}, to_imu32(kOutline), 1.0f);
        // Dummy reserves the rule's width so the cursor moves past it.
        ImGui::Dummy({1.0f, row_height});
        // gap() hands this spacing to the next item, so the rule has kSeparatorSpacing on both
        // sides.
        pending_gap_ = kSeparatorSpacing;
    }
    // The gap the next item should keep (after a separator it is the separator's spacing).
    float gap() {
        // Used up once; after one call the normal item spacing applies again.
        const float g = pending_gap_ > 0 ? pending_gap_ : ImGui::GetStyle().ItemSpacing.x;
        pending_gap_ = 0;
        return g;
    }

private:
    float right_;
    bool first_ = true;
    float pending_gap_ = 0;
};

// Matches ImGui's default button size: the text width plus frame padding on both sides.
float button_width(const char* label) { return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2; }
float row_height() { return ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.y * 2; }

bool tool_button(const char* label, bool selected) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 7.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(selected ? kAccentCyan : kToolText));
    // A selected button gets a faint cyan fill that stays the same on hover; the others lighten to
    // kControl when hovered.
    const Rgba fill = selected ? with_alpha(kAccentCyan, 30) : kRaised;
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(selected ? fill : kControl));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(kPressed));
    const bool clicked = ImGui::Button(label);
    // The outline is drawn after the button so it sits over the button's frame.
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        to_imu32(selected ? kAccentCyan : kToolOutline), 7.0f, 0, 1.0f);
    // Pops the four colours and the one style var pushed above.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    return clicked;
}

// An 18-point square centred in a row-high hit area, so it lines up with the buttons.
bool swatch(int index, zt::Rgba c, bool current, float row_height) {
    ImGui::PushID(index);
    // PushID keeps each swatch's id distinct even though all of them use the label "swatch".
    const bool clicked = ImGui::InvisibleButton("swatch", {18, row_height});
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Centres the 18-point square vertically in the row-high hit area.
    const float top = ImGui::GetItemRectMin().y + (row_height - 18.0f) * 0.5f;
    const ImVec2 a{ImGui::GetItemRectMin().x, top}, b{a.x + 18.0f, top + 18.0f};
    dl->AddRectFilled(a, b, IM_COL32(c.r, c.g, c.b, c.a), 3.0f);
    // The current colour gets a white ring 1.5 points outside the square.
    if (current) dl->AddRect({a.x - 1.5f, a.y - 1.5f}, {b.x + 1.5f, b.y + 1.5f}, to_imu32(kWhite), 3.0f, 0, 2.0f);
    return clicked;
}

// ImGui calls this when the text outgrows the buffer: the string is resized to the new length, and
// Buf is reset because the resize may move the characters.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

bool input_string(const char* id, std::string& text, float width) {
    ImGui::SetNextItemWidth(width);
    // The buffer size is capacity + 1, so ImGui can use all the reserved space plus the
    // terminating null that std::string keeps.
    return ImGui::InputText(id, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, resize_string,
                            &text);
}

// Toolbar, left to right; returns the pressed action button's action.
std::optional<EditorAction> toolbar(EditorState& editor, std::string_view server_url) {
    // Holds only the first action pressed in the frame; later presses are ignored.
    std::optional<EditorAction> action;
    ImGui::PushFont(font(kToolbarFont));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {9.0f, 5.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, 8.0f});
    // h is taken after the padding is pushed, so swatch hit areas and rules are as tall as the
    // toolbar buttons.
    const float h = row_height();
    FlowRow row;

    for (const ToolButton& t : kTools) {
        row.next(button_width(t.label), row.gap());
        if (tool_button(t.label, editor.tool == t.tool)) editor.tool = t.tool;
    }
    // 18 is the first swatch's width, so the rule is dropped when the swatches would wrap anyway.
    row.separator(h, 18.0f);

    for (int i = 0; i < static_cast<int>(kSwatches.size()); ++i) {
        // Swatches sit 8 points apart; only the first takes the gap left by the rule.
        row.next(18.0f, i == 0 ? row.gap() : 8.0f);
        if (swatch(i, kSwatches[i], editor.color == kSwatches[i], h)) editor.color = kSwatches[i];
    }

    const char* width_label = "Толщина";
    const float slider_width = 130.0f;
    // The reserved width covers the slider, the inner spacing and the label drawn to its right, so
    // all three wrap together, 14 points after the swatches.
    row.next(slider_width + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(width_label).x, 14.0f);
    ImGui::SetNextItemWidth(slider_width);
    // AlwaysClamp keeps typed-in values inside 2..14 as well.
    ImGui::SliderFloat(width_label, &editor.width, 2.0f, 14.0f, "%.1f", ImGuiSliderFlags_AlwaysClamp);
    outline_last_item();

    if (editor.tool == EditorTool::Text) {
        // The label and its field stay together on one line.
        constexpr float kFieldWidth = 180.0f;
        row.next(ImGui::CalcTextSize("Текст:").x + kSeparatorSpacing + kFieldWidth, row.gap());
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Текст:");
        ImGui::SameLine(0, kSeparatorSpacing);
        input_string("##editor_text", editor.text, kFieldWidth);
        outline_last_item();
    }
    row.separator(h, button_width("Отменить"));

    row.next(button_width("Отменить"), row.gap());
    // A disabled button still takes its place in the row but cannot be pressed.
    ImGui::BeginDisabled(!can_undo(editor));
    if (ImGui::Button("Отменить")) undo(editor);
    outline_last_item();
    ImGui::EndDisabled();
    row.next(button_width("Повторить"));
    ImGui::BeginDisabled(!can_redo(editor));
    if (ImGui::Button("Повторить")) redo(editor);
    outline_last_item();
    ImGui::EndDisabled();
    // The rule is measured against the first action button's label.
    row.separator(h, button_width("☁ Загрузить (30 дней)"));

    struct ActionButton {
        const char* label;
        EditorButton button;
        const char* probe;
    };
    constexpr std::array<ActionButton, 4> kActions{{
        {"☁ Загрузить (30 дней)", EditorButton::Upload, "editor.upload"},
        {"📋 Копировать", EditorButton::Copy, "editor.copy"},
        {"💾 Сохранить PNG", EditorButton::Save, "editor.save"},
        {"✖ Закрыть", EditorButton::Close, "editor.close"},
    }};
    for (std::size_t i = 0; i < kActions.size(); ++i) {
        // Only the first action button takes the rule's gap; the rest use the normal spacing.
        row.next(button_width(kActions[i].label), i == 0 ? row.gap() : ImGui::GetStyle().ItemSpacing.x);
        const bool pressed = ImGui::Button(kActions[i].label);
        outline_last_item();
        probe_item(kActions[i].probe);
        if (kActions[i].button == EditorButton::Upload && ImGui::IsItemHovered()) {
            const std::string tip = "Загрузить на сервер " + std::string(server_url) + " и скопировать ссылку";
            ImGui::SetTooltip("%s", tip.c_str());
        }
        // flatten runs only here, on a press, never per frame.
        if (pressed && !action) action = make_action(kActions[i].button, editor);
    }

    // Pops the two style vars pushed at the top of the toolbar.
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    return action;
}

PointerInput read_pointer(bool pressed) {
    // The id is taken from the current ID stack, so it belongs to this window; the flag records
    // whether a drag was running last frame.
    const ImGuiID flag_id = ImGui::GetID("screenshot_editor_canvas/dragging");
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const bool was_dragging = storage->GetBool(flag_id, false);
    const bool active = ImGui::IsItemActive();

    PointerInput in;
    in.pointer_known = ImGui::IsMousePosValid();
    // A drag starts only when ImGui reports the left button dragging past its threshold while the
    // canvas is active. It goes on for as long as the canvas stays active and ends on the first
    // frame it is not.
    if (!was_dragging && active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        in.drag_started = true;
    } else if (was_dragging && active) {
        in.dragging = true;
    } else if (was_dragging) {
        in.drag_stopped = true;
    }
    // A release after a drag also reports the button as pressed: that is no click.
    in.clicked = pressed && !was_dragging;
    // Saved for the next frame: true while a drag starts or runs, and false on the frame that ends
    // it.
    storage->SetBool(flag_id, in.drag_started || in.dragging);
    return in;
}

void canvas(EditorState& editor, CanvasTexture& texture) {
    CapturedImage& image = editor.image;
    // Adding 1 keeps the key from being 0, the value a new or reset texture holds; revision 0
    // gives key 1.
    const uint64_t key = editor.image_revision + 1;
    if (texture.empty() || texture.key != key) {
        // The key is set before upload, which keeps it; a failed upload leaves the texture empty,
        // so it is tried again on the next frame.
        texture.key = key;
        texture.upload(image.width, image.height, image.rgba);
    }

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float scale = canvas_scale(avail.x, avail.y, image.width, image.height);
    const ImVec2 size{static_cast<float>(image.width) * scale, static_cast<float>(image.height) * scale};
    // The button is at least 1 by 1 so an empty picture still gets an item; it catches the pointer
    // over the whole shown picture.
    const bool pressed =
        ImGui::InvisibleButton("screenshot_editor_canvas", {std::max(size.x, 1.0f), std::max(size.y, 1.0f)});
    const ImVec2 origin = ImGui::GetItemRectMin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (!texture.empty()) dl->AddImage(texture.id(), origin, {origin.x + size.x, origin.y + size.y});

    // Maps image points to the screen as origin + point * scale; screen_to_image inverts this and
    // clamps the result.
    const CanvasTransform transform{{origin.x, origin.y}, scale};
    const PointerInput in = read_pointer(pressed);
    const ImGuiIO& io = ImGui::GetIO();
    auto at = [&](ImVec2 p) { return screen_to_image({p.x, p.y}, transform, image.width, image.height); };
    switch (route_pointer(in)) {
        // The drag is recognised a few pixels after the press; it starts where the button went down.
        case PointerStep::BeginDrag: begin_drag(editor, at(io.MouseClickedPos[ImGuiMouseButton_Left])); break;
        case PointerStep::UpdateDrag: update_drag(editor, at(io.MousePos)); break;
        case PointerStep::EndDrag: end_drag(editor); break;
        case PointerStep::Click: click(editor, at(io.MousePos)); break;
        case PointerStep::None: break;
    }

    // A crop just now replaced the picture: its marks are gone and the texture is
    // rebuilt next frame; the old texture is not drawn under the new size.
    if (editor.image_revision + 1 != texture.key) return;
    // Marks are clipped to the shown picture, so strokes near its edge do not spill onto the rest
    // of the page.
    dl->PushClipRect(origin, {origin.x + size.x, origin.y + size.y}, true);
    paint_annotations(dl, editor, transform);
    dl->PopClipRect();
}

// A full-width rule with 6 points above and below.
void horizontal_separator() {
    const float spacing_y = ImGui::GetStyle().ItemSpacing.y;
    // Steps back over the item spacing left by the previous item, so the gap above the rule is
    // exactly kSeparatorSpacing; the same is done below it.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - spacing_y + kSeparatorSpacing);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::GetWindowDrawList()->AddLine(p, {p.x + width, p.y}, to_imu32(kOutline), 1.0f);
    // Dummy moves the cursor one point past the line.
    ImGui::Dummy({width, 1.0f});
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - spacing_y + kSeparatorSpacing);
}

bool empty_page() {
    // A 140-point spacer pushes the message down the page.
    ImGui::Dummy({0, 140});
    ImGui::PushFont(font(16.0f));
    ImGui::TextColored(to_imvec4(kMutedText), "%s", "Нет открытого скриншота");
    ImGui::PopFont();
    ImGui::Dummy({0, 12});
    ImGui::PushFont(font(14.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(kWhite));
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(kRaised));
    const bool pressed = ImGui::Button("✂ Выбрать область экрана", {260, 42});
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), to_imu32(kGlowPurple), 10.0f,
                                        0, 1.2f);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    return pressed;
}

}  // namespace

EditorPageResult show_editor_page(const EditorPageInput& input) {
    EditorPageResult result;
    // If either pointer is null, the empty page is shown and result.action stays empty.
    if (input.editor == nullptr || input.texture == nullptr) {
        result.select_area = empty_page();
        return result;
    }
    EditorState& editor = *input.editor;
    result.action = toolbar(editor, input.server_url);
    horizontal_separator();
    // The hint line appears only with the crop tool, so it takes height from the canvas beneath
    // it.
    if (editor.tool == EditorTool::Crop) {
        ImGui::PushFont(font(12.5f));
        ImGui::TextColored(to_imvec4(kHintYellow), "%s", kCropHint.data());
        ImGui::PopFont();
    }
    // The canvas comes last, so it gets whatever space is left below the toolbar and the hint.
    canvas(editor, *input.texture);
    return result;
}

}  // namespace zt::ui
