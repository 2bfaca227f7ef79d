/*
 * Draws the home page: a wrapping row of five action cards, a live strip while recording or
 * transcribing, and a transcript panel that fills the remaining height. It also draws the
 * finished-recording dialog and formats the texts behind the meters, the clipboard and the video
 * summary. Card hover progress is kept in ImGui's state storage under each card's id, so it
 * survives between frames without any fields here. Every click comes back to the caller through
 * HomeResult or FinishedDialogResult.
 */
#include "ui/home_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "ui/fonts.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace zt::ui {
namespace {

// Card size in points. card_row wraps a card that would cross the right edge at this width.
constexpr float kCardW = 206, kCardH = 102;
constexpr float kHoverSeconds = 0.18f;

// A null running_title means the card never shows a running state, even when active.
struct CardSpec {
    HomeCard card;
    const char* id;
    const char* icon;
    const char* title;
    const char* subtitle;
    const char* running_title;
    const char* running_subtitle;
    Rgba accent;
};

// The order must match the hotkey array in card_row, which is paired with this one by index.
constexpr std::array<CardSpec, 5> kCards{{
    {HomeCard::Area, "card_area", "✂", "Скриншот области", "Выделение зоны на экране", nullptr, nullptr, kAccentCyan},
    {HomeCard::Full, "card_full", "🖥", "Скриншот экрана", "Весь экран сразу в редактор", nullptr, nullptr,
     kGlowPurple},
    {HomeCard::VideoArea, "card_video_area", "📐", "Запись области WebM", "Зона + транскрипт", "Остановить WebM",
     "Идёт запись + транскрипт...", kAccentCyan},
    {HomeCard::Video, "card_video", "🎬", "Запись экрана WebM", "Экран + транскрипт", "Остановить WebM",
     "Идёт запись + транскрипт...", kErrorRed},
    {HomeCard::Stt, "card_stt", "🎙", "Транскрибация", "Текст со спикерами в потоке", "Остановить транскрипт",
     "Бегущая строка активна", kAccentGreen},
}};

// A 0..1 value that follows `on` over `seconds`, kept per widget id.
float animate_bool(ImGuiID id, bool on, float seconds) {
    // The value starts at 0. At 60 fps with 0.18 s, each step is about 0.093, so it goes from 0 to
    // 1 in about 11 frames.
    float* v = ImGui::GetStateStorage()->GetFloatRef(id, 0.0f);
    const float step = ImGui::GetIO().DeltaTime / seconds;
    *v = std::clamp(*v + (on ? step : -step), 0.0f, 1.0f);
    return *v;
}

// Measures s at `size` and centres it in the a..b rectangle.
void centred_text(ImDrawList* dl, float size, ImVec2 a, ImVec2 b, std::string_view s, Rgba colour) {
    ImFont* f = font(size);
    const ImVec2 t = f->CalcTextSizeA(size, FLT_MAX, 0, s.data(), s.data() + s.size());
    dl->AddText(f, size, {a.x + (b.x - a.x - t.x) * 0.5f, a.y + (b.y - a.y - t.y) * 0.5f}, to_imu32(colour), s.data(),
                s.data() + s.size());
}

bool card(const CardSpec& c, std::string_view hotkey, bool active, double time_s) {
    const ImVec2 slot = ImGui::GetCursorScreenPos();
    // The invisible button takes the layout slot and the input; everything visible is drawn by
    // hand below.
    const bool clicked = ImGui::InvisibleButton(c.id, {kCardW, kCardH});
    probe_item(c.id);
    // The same id string as the button, so each card keeps its own hover value.
    const float h = animate_bool(ImGui::GetID(c.id), ImGui::IsItemHovered(), kHoverSeconds);
    // A hovered card lifts by up to 3 points; only the drawing moves, the layout slot stays put.
    const ImVec2 a{slot.x, slot.y - 3 * h}, b{slot.x + kCardW, slot.y + kCardH - 3 * h};
    ImDrawList* dl = ImGui::GetWindowDrawList();

    const Rgba fill = active ? with_alpha(c.accent, 26) : mix_color(kPanel, kRaised, h);
    const Rgba border = mix_color(kOutline, c.accent, active ? 0.95f : h);
    // The glow ring pulses between alpha 24 and 54 while active and fades in up to 28 on hover.
    // Below 0.05 hover it is skipped.
    if (active || h > 0.05f) {
        const float pulse = static_cast<float>(std::sin(3.0 * time_s) * 0.5 + 0.5);
        const float alpha = active ? pulse * 30 + 24 : 28 * h;
        dl->AddRect({a.x - 2.5f, a.y - 2.5f}, {b.x + 2.5f, b.y + 2.5f},
                    to_imu32(with_alpha(c.accent, static_cast<std::uint8_t>(alpha))), 16.0f, 0, 4.0f);
    }
    dl->AddRectFilled(a, b, to_imu32(fill), 14.0f);
    dl->AddRect(a, b, to_imu32(border), 14.0f, 0, 1.0f + 0.6f * h);

    const ImVec2 ia{a.x + 12, a.y + 14}, ib{ia.x + 34, ia.y + 34};
    dl->AddRectFilled(ia, ib, to_imu32(with_alpha(c.accent, 30)), 10.0f);
    dl->AddRect(ia, ib, to_imu32(with_alpha(c.accent, 90)), 10.0f, 0, 1.0f);
    // Only cards with a running title swap their icon for the stop sign.
    const bool running = active && c.running_title != nullptr;
    centred_text(dl, 17.0f, ia, ib, running ? "⏹" : c.icon, c.accent);

    const std::string_view title = running ? c.running_title : c.title;
    const std::string_view subtitle = running ? c.running_subtitle : c.subtitle;
    dl->AddText(font(13.5f), 13.5f, {a.x + 54, ia.y}, to_imu32(kText), title.data(), title.data() + title.size());
    dl->AddText(font(11.0f), 11.0f, {a.x + 54, ia.y + 34}, to_imu32(kMutedText), subtitle.data(),
                subtitle.data() + subtitle.size());

    // An 86 x 20 hotkey badge inset 10 points from the corner; the clip rect keeps long hotkey
    // text inside it.
    const ImVec2 kb{b.x - 10, b.y - 10}, ka{kb.x - 86, kb.y - 20};
    dl->AddRectFilled(ka, kb, to_imu32(kPanelDark), 6.0f);
    dl->AddRect(ka, kb, to_imu32(with_alpha(c.accent, 70)), 6.0f, 0, 1.0f);
    dl->PushClipRect(ka, kb, true);
    centred_text(dl, 10.0f, ka, kb, hotkey, c.accent);
    dl->PopClipRect();
    return clicked;
}

std::optional<HomeCard> card_row(const HomeView& view) {
    const std::array<std::string_view, 5> keys = {view.hotkeys.screenshot_area, view.hotkeys.screenshot_full,
                                                  view.hotkeys.video_area, view.hotkeys.video_full,
                                                  view.hotkeys.transcribe};
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    std::optional<HomeCard> clicked;
    for (std::size_t i = 0; i < kCards.size(); ++i) {
        if (i > 0) {
            ImGui::SameLine(0, gap);
            if (ImGui::GetCursorScreenPos().x + kCardW > right) ImGui::NewLine();
        }
        const CardSpec& c = kCards[i];
        // The transcription card lights up while transcribing and both video cards while
        // recording; the screenshot cards never light up.
        const bool active = c.card == HomeCard::Stt ? view.mode == LiveMode::Transcribing
                            : c.card == HomeCard::VideoArea || c.card == HomeCard::Video
                                ? view.mode == LiveMode::Recording
                                : false;
        // When more than one card reports a click, the last one wins.
        if (card(c, keys[i], active, view.time_s)) clicked = c.card;
    }
    return clicked;
}

void meter(const char* label, float level, Rgba colour) {
    text(label, kMutedText, 11.5f);
    ImGui::SameLine();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Centres the 8-point bar on the label's text line.
    const float y = p.y + (ImGui::GetTextLineHeight() - 8) * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled({p.x, y}, {p.x + 110, y + 8}, to_imu32(kPanelDark), 4.0f);
    // A minimum of 2 points keeps a sliver visible in silence. For example, a level of 0.1 fills
    // 0.5, which is 55 points.
    const float w = std::max(2.0f, meter_fill(level) * 110);
    dl->AddRectFilled({p.x, y}, {p.x + w, y + 8}, to_imu32(colour), 4.0f);
    // The bar is only drawn, so this reserves its 110 points in the layout.
    ImGui::Dummy({110, ImGui::GetTextLineHeight()});
}

void live_strip(const HomeView& view) {
    PanelFrame frame("live_strip");
    const bool recording = view.mode == LiveMode::Recording;
    const Rgba dot = recording ? kErrorRed : kAccentGreen;
    const float line = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The dot sits 8.8 points in and halfway down the taller of the text line and the 17.6-point
    // dummy.
    const ImVec2 c{p.x + 8.8f, p.y + std::max(line, 17.6f) * 0.5f};
    const float pulse = static_cast<float>(std::sin(4.2 * view.time_s) * 0.5 + 0.5);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // As the pulse rises, the halo grows from 6.05 to 11 points while its alpha falls from 130 to
    // 0.
    dl->AddCircleFilled(c, (0.9f * pulse + 1.1f) * 5.5f,
                        to_imu32(with_alpha(dot, static_cast<std::uint8_t>((1 - pulse) * 130))));
    dl->AddCircleFilled(c, 5.5f, to_imu32(dot));
    ImGui::Dummy({17.6f, 17.6f});
    ImGui::SameLine();
    const std::string clock = minutes_seconds(view.elapsed_s);
    text(fmt::format("{}  {}", recording ? "ИДЁТ ЗАПИСЬ WebM" : "ИДЁТ ТРАНСКРИБАЦИЯ", clock), dot);
    probe_item("home.live_clock", clock);
    ImGui::SameLine(0, 6);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0, 6);
    meter("Микрофон (Я)", view.mic_level, kGlowPurple);
    ImGui::SameLine();
    meter("Система (Собеседники)", view.sys_level, kAccentGreen);
}

void transcript_rows(const HomeView& view) {
    for (const TranscriptEntry& e : view.entries) {
        text(fmt::format("[{}]", minutes_seconds(e.start_ms / 1000)), kMutedText);
        ImGui::SameLine();
        // "Я" is drawn in the microphone meter's purple and every other speaker in green.
        text(e.speaker + ":", e.speaker == "Я" ? kGlowPurple : kAccentGreen);
        ImGui::SameLine();
        text_wrapped(e.text, kText);
    }
    if (!view.partial.empty()) {
        text_wrapped(fmt::format("🎙 {}", view.partial), kAccentCyan);
    }
    // The hint appears only when there are neither finished entries nor a partial line.
    if (view.entries.empty() && view.partial.empty()) {
        text_wrapped(
            "Нажмите «Запись видео WebM» или «Транскрибация».\nВо время работы в правом нижнем углу экрана "
            "появится бегущая строка с живым текстом.",
            kMutedText);
    }
}

void transcript_panel(const HomeView& view, HomeResult& result) {
    PanelFrame frame("transcript");
    text("📝 Потоковая транскрибация (RU + EN)", kText, 14.5f);
    ImGui::SameLine();
    text(fmt::format("• {}", view.stream_info), kAccentCyan);
    probe_item("home.stream_info", view.stream_info);
    if (view.mode != LiveMode::Idle) {
        ImGui::SameLine();
        text(fmt::format("• {}", view.activity), kAccentCyan);
    }
    ImGui::Dummy({0, 4 - ImGui::GetStyle().ItemSpacing.y});
    // The three buttons depend only on finished entries; a partial line alone does not count.
    const bool any = !view.entries.empty();
    result.copy_transcript = button("📋 Копировать текст", any);
    probe_item("home.copy");
    ImGui::SameLine();
    result.save_transcript = button("💾 Сохранить .txt", any);
    probe_item("home.save");
    ImGui::SameLine();
    result.clear_transcript = button("🗑 Очистить", any);
    probe_item("home.clear");
    rule(frame.inner_width(), 6);

    // The rest of the page, less the panel's bottom margin.
    const float height = std::max(60.0f, ImGui::GetContentRegionAvail().y - PanelFrame::kMargin);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imvec4(with_alpha(kPanel, 0)));
    if (ImGui::BeginChild("transcript_rows", {frame.inner_width(), height}, false)) {
        // This is read before new rows are added. If the view was within 1 point of the bottom, it
        // follows the new text; if the user had scrolled up, it stays where it is.
        const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
        ImGui::PushTextWrapPos(0.0f);
        transcript_rows(view);
        ImGui::PopTextWrapPos();
        // The cursor is now after the last row, so this scrolls that point to the bottom edge.
        if (at_end) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    probe_item("home.transcript_rows");
}

}  // namespace

// Scaled by 5, so any level from 0.2 up fills the meter.
float meter_fill(float level) { return std::clamp(5.0f * level, 0.0f, 1.0f); }

// Drops the single trailing newline that format_transcript may leave.
std::string transcript_clipboard_text(std::span<const TranscriptEntry> entries) {
    std::string s = format_transcript(entries);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

HomeResult show_home_page(const HomeView& view) {
    HomeResult result;
    result.card = card_row(view);
    ImGui::Dummy({0, 12 - ImGui::GetStyle().ItemSpacing.y});
    if (view.mode != LiveMode::Idle) {
        live_strip(view);
        ImGui::Dummy({0, 10 - ImGui::GetStyle().ItemSpacing.y});
    }
    transcript_panel(view, result);
    return result;
}

// Divides by 1048576 for mebibytes, so 5242880 bytes shows as 5.00.
std::string finished_video_line(double duration_s, std::uint64_t size_bytes) {
    return fmt::format("Длительность: {:.1f} сек • Размер: {:.2f} МБ", duration_s,
                       static_cast<double>(size_bytes) / 1048576.0);
}

FinishedDialogResult show_finished_dialog(const FinishedDialogView& view) {
    FinishedDialogResult r;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // 460 x 220, taller when long paths wrap: a fixed height would cut off the buttons.
    ImGui::SetNextWindowSizeConstraints({460, 220}, {460, FLT_MAX});
    // Re-centred on the display every frame, using a 0.5 pivot.
    ImGui::SetNextWindowPos({display.x * 0.5f, display.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    // The title is the window's identity too; "###" keeps one window for both kinds.
    const std::string title = fmt::format("{}###finished_dialog", view.title);
    if (ImGui::Begin(title.c_str(), nullptr,
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove)) {
        ImGui::PushTextWrapPos(0.0f);
        if (view.video) {
            text_wrapped(fmt::format("Локальный файл: {}", view.video->path), kText);
            text_wrapped(finished_video_line(view.video->duration_s, view.video->size_bytes), kMutedText);
        }
        if (view.transcript) {
            text_wrapped(fmt::format("Транскрипт ({} фраз): {}", view.transcript->phrases, view.transcript->path),
                         kAccentGreen);
        }
        ImGui::PopTextWrapPos();
        ImGui::Dummy({0, 14 - ImGui::GetStyle().ItemSpacing.y});
        const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        bool first = true;
        // Wraps before a button that would cross the right edge; button_width must measure the
        // same label that is drawn next.
        auto next = [&](const char* label) {
            if (!first) {
                ImGui::SameLine();
                if (ImGui::GetCursorScreenPos().x + button_width(label) > right) ImGui::NewLine();
            }
            first = false;
        };
        if (view.video) {
            next("▶ Открыть WebM");
            r.open_video = button("▶ Открыть WebM");
            probe_item("dialog.open_video");
            next("📂 Папка");
            r.open_folder = button("📂 Папка");
            probe_item("dialog.open_folder");
            next("☁ Загрузить на сервер (3 дня)");
            r.upload = button("☁ Загрузить на сервер (3 дня)");
            probe_item("dialog.upload");
        }
        // The transcript line shows whenever a transcript is given, but its button only when the
        // file exists.
        if (view.transcript && view.transcript->exists) {
            next("📝 Открыть транскрипт");
            r.open_transcript = button("📝 Открыть транскрипт");
            probe_item("dialog.open_transcript");
        }
        next("Закрыть");
        r.close = button("Закрыть");
        probe_item("dialog.close");
    }
    // End is called whatever Begin returned, as ImGui requires.
    ImGui::End();
    return r;
}

}  // namespace zt::ui
