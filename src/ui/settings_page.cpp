/*
 * Draws the settings page as one scrolling child holding five framed sections, followed by a save
 * button. Checkboxes, radios, sliders and inputs edit the SettingsValues that view.values points
 * to in place. Clicks that need work elsewhere are only reported through the returned
 * SettingsResult: key generation, connection check, folder pick, benchmark, model download, hotkey
 * apply or reset, guide copy and save. Status texts, hardware, model rows and the guide text come
 * from the view and are only displayed. Most items are followed by probe_item under a fixed dotted
 * name.
 */
#include "ui/settings_page.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui/fonts.h"
#include "ui/imgui_color.h"
#include "ui/palette.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace zt::ui {
namespace {

constexpr float kHeading = 14.5f;

// Every section title uses the same 14.5 size.
void heading(std::string_view s) { text(s, kText, kHeading); }

// A row label level with the compact radio buttons after it.
void row_label(std::string_view s) {
    // The padding is pushed only for AlignTextToFramePadding, so the label lines up with a frame
    // of 3 vertical points rather than the style's; it is popped before the text is drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4, 3});
    ImGui::AlignTextToFramePadding();
    ImGui::PopStyleVar();
    text(s, kText);
}

// ImGui already adds ItemSpacing.y after the Dummy, so subtracting it makes the total gap equal
// points; 6 with a spacing of 4 gives a 2-high dummy. Values at or below the spacing add nothing
// extra.
void gap(float points) { ImGui::Dummy({0, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y)}); }

bool checkbox(const char* label, bool& value, const char* probe) {
    const bool changed = compact_checkbox(label, value);
    probe_item(probe);
    return changed;
}

template <class T>
void radio(const char* label, T& value, T option, const char* probe = nullptr) {
    // A click writes option into value; clicking the option already selected writes the same value
    // again.
    if (compact_radio(label, value == option)) value = option;
    if (probe) probe_item(probe);
}

// Indexed by guide_variant; the loop in server_block draws exactly these three.
const char* guide_labels[3] = {"Ubuntu / Debian", "CentOS / Rocky / Alma", "Nginx + HTTPS (SSL)"};

void server_block(const SettingsView& view, SettingsResult& r, float inner_width) {
    SettingsValues& v = *view.values;
    heading("1. Свой сервер хранения (скриншоты 30 дней, видео 3 дня)");

    // Both labels use the wider width, so the two input fields start at the same x.
    const float label_w = std::max(text_width("Адрес сервера:"), text_width("API-ключ (X-API-Key):"));
    ImGui::AlignTextToFramePadding();
    text("Адрес сервера:", kText);
    // SameLine's position is measured from the window's left edge, hence the content start x is
    // added.
    ImGui::SameLine(label_w + ImGui::GetStyle().ItemSpacing.x + ImGui::GetCursorStartPos().x);
    const float local_w = button_width("Локальный тест");
    input_string("##server_url", v.server_url,
                 std::max(120.0f, inner_width - label_w - local_w - 2 * ImGui::GetStyle().ItemSpacing.x));
    probe_item("settings.server_url", v.server_url);
    ImGui::SameLine();
    // The URL is replaced only in v; nothing else happens on this click.
    if (button("Локальный тест")) v.server_url = std::string(kLocalTestUrl);
    probe_item("settings.local_test");

    ImGui::AlignTextToFramePadding();
    text("API-ключ (X-API-Key):", kText);
    ImGui::SameLine(label_w + ImGui::GetStyle().ItemSpacing.x + ImGui::GetCursorStartPos().x);
    const float gen_w = button_width("🎲 Сгенерировать ключ");
    input_string("##api_key", v.api_key,
                 std::max(120.0f, inner_width - label_w - gen_w - 2 * ImGui::GetStyle().ItemSpacing.x),
                 ImGuiInputTextFlags_Password);
    // Unlike the URL field, the key's value is not passed to probe_item.
    probe_item("settings.api_key");
    ImGui::SameLine();
    r.generate_key = button("🎲 Сгенерировать ключ");
    probe_item("settings.generate_key");

    checkbox("Автоматически копировать ссылку в буфер", v.auto_copy_link, "settings.auto_copy_link");
    ImGui::SameLine();
    // The button is disabled while the state is Checking, so it can't be pressed again until that
    // check reports.
    r.check_connection = button("🔌 Проверить соединение", view.server != ServerCheck::Checking);
    probe_item("settings.check_connection");
    ImGui::SameLine();
    // Connected and Failed show the caller's server_text; the other two states show fixed texts.
    switch (view.server) {
        case ServerCheck::NotChecked: text("Не проверено", kMutedText); break;
        case ServerCheck::Checking: text("Проверка...", kAccentCyan); break;
        case ServerCheck::Connected: text(view.server_text, kAccentGreen); break;
        case ServerCheck::Failed: text(view.server_text, kErrorRed); break;
    }
    probe_item("settings.server_state", view.server_text);

    gap(6);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(kAccentCyan));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, to_imvec4(with_alpha(kAccentCyan, 20)));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, to_imvec4(with_alpha(kAccentCyan, 40)));
    // The open state is forced from v.guide_open each frame and the tree node's return is written
    // back, so expansion is kept in the settings values. NoTreePushOnOpen means no TreePop is
    // owed.
    ImGui::SetNextItemOpen(v.guide_open);
    v.guide_open = ImGui::TreeNodeEx("📖 Инструкция по развёртыванию своего сервера (Debian / Ubuntu / CentOS)",
                                     ImGuiTreeNodeFlags_NoTreePushOnOpen);
    ImGui::PopStyleColor(3);
    probe_item("settings.guide");
    // With the guide closed, nothing below is drawn and copy_guide stays false.
    if (!v.guide_open) return;

    text_wrapped(
        "Команды ниже автоматически подставляют ваш адрес сервера и API-ключ. Просто скопируйте и "
        "выполните в консоли VPS:",
        kMutedText, 12.0f);
    gap(4);
    // The selected variant gets cyan text, a cyan outline and a faint cyan fill; the others are
    // muted on the dark panel.
    for (std::uint8_t i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        const bool selected = v.guide_variant == i;
        ButtonLook look;
        look.size = 12.0f;
        look.rounding = 7.0f;
        look.text = selected ? kAccentCyan : kMutedText;
        look.fill = selected ? with_alpha(kAccentCyan, 26) : kPanelDark;
        look.outline = selected ? kAccentCyan : kOutline;
        ImGui::PushID(i);
        if (styled_button(guide_labels[i], look)) v.guide_variant = i;
        ImGui::PopID();
        probe_item(fmt::format("settings.guide_variant.{}", i));
    }
    gap(6);

    // A null guide pointer, or a guide holding an error, counts as refused. The body is then the
    // error's message, or no text at all for a null pointer, drawn in kErrorRed.
    const bool refused = view.guide == nullptr || !*view.guide;
    const std::string_view body =
        refused ? std::string_view(view.guide ? view.guide->error().message() : "") : std::string_view(**view.guide);
    ImFont* f = font(11.5f);
    ImGui::PushFont(f);
    const float pad = 10;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float wrap = inner_width - 2 * pad;
    // The text height is measured first at the wrap width, so the rounded box can be drawn beneath
    // before the text.
    const ImVec2 size = ImGui::CalcTextSize(body.data(), body.data() + body.size(), false, wrap);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 end{start.x + inner_width, start.y + size.y + 2 * pad};
    dl->AddRectFilled(start, end, to_imu32(kPanelDark), 8.0f);
    dl->AddRect(start, end, to_imu32(kOutline), 8.0f, 0, 1.0f);
    ImGui::SetCursorScreenPos({start.x + pad, start.y + pad});
    // PushTextWrapPos takes a window-local x, hence GetCursorPos here rather than the screen
    // position.
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + wrap);
    text(body, refused ? kErrorRed : kText);
    ImGui::PopTextWrapPos();
    probe_item("settings.guide_text");
    // The cursor goes back to the box's top-left, and a Dummy of the whole box registers its area,
    // so the layout continues below the box rather than below the text.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({inner_width, end.y - start.y});
    ImGui::PopFont();
    gap(4);

    ButtonLook copy;
    copy.text = kAccentGreen;
    copy.outline = kAccentGreen;
    copy.fill = kPanelDark;
    copy.rounding = 8.0f;
    // Copying is disabled whenever the guide is refused.
    r.copy_guide = styled_button("📋 Копировать команды для консоли", copy, !refused);
    probe_item("settings.copy_guide");
}

void recording_section(const SettingsView& view, SettingsResult& r) {
    SettingsValues& v = *view.values;
    heading("2. Запись WebM и Аудио");
    ImGui::AlignTextToFramePadding();
    text(fmt::format("Папка локальных видео: {}", view.videos_dir), kText);
    probe_item("settings.videos_dir", view.videos_dir);
    ImGui::SameLine();
    r.pick_folder = button("Выбрать папку...");
    probe_item("settings.pick_folder");

    // The stored value is clamped only for display; stored 60 shows 30. v.record_fps changes only
    // when the slider moves, so an out-of-range stored value stays until then.
    int fps = static_cast<int>(std::clamp<std::uint32_t>(v.record_fps, 10, 30));
    ImGui::SetNextItemWidth(260);
    if (ImGui::SliderInt("FPS записи WebM", &fps, 10, 30)) v.record_fps = static_cast<std::uint32_t>(fps);
    probe_item("settings.fps", std::to_string(fps));

    checkbox("Записывать микрофон (спикер «Я»)", v.capture_microphone, "settings.capture_microphone");
    // The default build's suppressor removes steady noise only; the label must
    // not promise what it cannot do.
    checkbox(view.denoiser_is_dpdfnet
                 ? "AI-шумоподавление микрофона (убирает фоновые голоса, улицу и шум + автоусиление речи)"
                 : "Шумоподавление микрофона (убирает ровный фоновый шум + автоусиление речи)",
             v.ai_denoise_mic, "settings.denoise");
    if (v.ai_denoise_mic) {
        ImGui::Indent(18);
        // The strength is written back every frame through the percent, so it is rounded to whole
        // percents; 0.625 shows 63 and becomes 0.63, and 1.5 becomes 1.
        int pct = strength_percent(v.ai_denoise_strength);
        ImGui::SetNextItemWidth(260);
        ImGui::SliderInt("Уровень шумоподавления", &pct, 0, 100, "%d%%");
        probe_item("settings.denoise_strength");
        v.ai_denoise_strength = strength_from_percent(pct);
        ImGui::Unindent(18);
        text_wrapped(view.denoiser_is_dpdfnet
                         ? "   Рекомендуется 60–80% (естественный громкий голос + чистый фон). 100% — максимальное "
                           "подавление. DPDFNet / fast-dpdfnet (Apache 2.0)"
                         : "   Рекомендуется 60–80% (естественный громкий голос + чистый фон). 100% — максимальное "
                           "подавление. Встроен классический шумоподавитель: убирает ровный шум (вентилятор, "
                           "шипение), но не голоса и не уличный шум.",
                     kMutedText, 11.0f);
    }
    checkbox("Записывать системный звук (WASAPI Loopback — собеседники)", v.capture_system_audio,
             "settings.capture_system_audio");
    checkbox("Включать потоковую транскрибацию при записи видео", v.enable_live_transcription,
             "settings.live_transcription");
    checkbox("Разделять нескольких собеседников в системном звуке (Собеседник 1, 2...)", v.multi_speaker_diarization,
             "settings.diarization");
}

void hardware_section(const SettingsView& view, SettingsResult& r) {
    SettingsValues& v = *view.values;
    heading("3. Железо и распознавание речи (RU + EN)");
    static const HardwareInfo kNone;
    // A null hardware pointer shows the fields of a default-constructed HardwareInfo.
    const HardwareInfo& hw = view.hardware ? *view.hardware : kNone;
    text_wrapped(fmt::format("CPU: {} ({} потоков) | RAM: {} МБ", hw.cpu_name, hw.threads, hw.ram_mb), kMutedText);
    for (std::size_t i = 0; i < hw.gpus.size(); ++i) {
        const GpuInfo& g = hw.gpus[i];
        text_wrapped(fmt::format("#{} {} ({} МБ VRAM) [{}]", i + 1, g.name, g.vram_mb,
                                 g.is_discrete ? "Дискретная • Приоритет выше" : "Встроенная"),
                     g.is_discrete ? kAccentGreen : kMutedText);
    }
    if (!hw.gpus.empty()) {
        gap(4);
        row_label("Приоритет GPU:");
        ImGui::SameLine();
        // Auto is selected exactly when no GPU index is stored; choosing it clears the index.
        if (compact_radio("Авто (дискретная в приоритете)", !v.selected_gpu_index)) v.selected_gpu_index.reset();
        for (const GpuInfo& g : hw.gpus) {
            ImGui::SameLine();
            const std::string label =
                fmt::format("{} ({})##gpu{}", g.is_discrete ? "Дискр." : "Встр.", g.name, g.index);
            // The stored index is unsigned and g.index is signed, so both are compared as 64-bit
            // signed values.
            const bool on = v.selected_gpu_index && static_cast<std::int64_t>(*v.selected_gpu_index) == g.index;
            // A GPU with a negative index can be shown but is never stored.
            if (compact_radio(label.c_str(), on) && g.index >= 0) {
                v.selected_gpu_index = static_cast<std::uint32_t>(g.index);
            }
        }
    }
    gap(4);
    row_label("Метод вычислений:");
    ImGui::SameLine();
    radio("Авто (GPU → CPU)", v.compute, ComputePreference::Auto, "settings.compute_auto");
    ImGui::SameLine();
    radio("GPU (Vulkan)", v.compute, ComputePreference::Gpu, "settings.compute_gpu");
    ImGui::SameLine();
    radio("CPU", v.compute, ComputePreference::Cpu, "settings.compute_cpu");
    ImGui::SameLine();
    // The benchmark button is disabled while benchmark_busy is set.
    r.run_benchmark = button("⚡ Проверить и замерить скорость", !view.benchmark_busy);
    probe_item("settings.benchmark");
    // The result line appears only when a message is given, green on success and red otherwise.
    if (view.benchmark_message) {
        text_wrapped(*view.benchmark_message, view.benchmark_success ? kAccentGreen : kErrorRed);
        probe_item("settings.benchmark_result", *view.benchmark_message);
    }
    row_label("Язык распознавания:");
    ImGui::SameLine();
    // The language radios pass no probe name, so they are not probed.
    radio("Авто (RU + EN)", v.language, WhisperLanguage::Auto);
    ImGui::SameLine();
    radio("Русский (ru)", v.language, WhisperLanguage::Russian);
    ImGui::SameLine();
    radio("English (en)", v.language, WhisperLanguage::English);
}

void models_section(const SettingsView& view, SettingsResult& r) {
    SettingsValues& v = *view.values;
    heading("4. Качество распознавания речи");
    for (const ModelRow& m : view.models) {
        // An ID scope per file name keeps the identical download labels in each row distinct.
        ImGui::PushID(m.file_name.data(), m.file_name.data() + m.file_name.size());
        const std::string label = fmt::format("{}, {}", m.label, m.size);
        // The compact radio button is lower than the button beside it: centre it on the row.
        const float row_top = ImGui::GetCursorPosY();
        // The radio's height is taken as the font size plus 3 points of padding above and below,
        // and half the gap to a frame height moves it down. A frame of 26 with a font of 14 gives
        // (26 - 20) / 2 = 3.
        ImGui::SetCursorPosY(row_top + (ImGui::GetFrameHeight() - (ImGui::GetFontSize() + 2 * 3.0f)) / 2);
        if (compact_radio(label.c_str(), v.selected_model == m.file_name)) v.selected_model = std::string(m.file_name);
        probe_item(fmt::format("settings.model.{}", m.file_name));
        ImGui::SameLine();
        // Back to the row's top, so the button or the present mark sits level with the frame
        // height.
        ImGui::SetCursorPosY(row_top);
        if (m.present) {
            ImGui::AlignTextToFramePadding();
            text("✔ Скачана", kAccentGreen);
            probe_item(fmt::format("settings.model_present.{}", m.file_name));
        } else if (button("⬇ Скачать", !view.download_active)) {
            r.download = std::string(m.file_name);
        }
        // Rows that are already downloaded have their present mark probed instead.
        if (!m.present) probe_item(fmt::format("settings.download.{}", m.file_name));
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        text(m.description, kMutedText);
        ImGui::PopID();
    }
    if (view.download_active) {
        const std::string overlay(view.download_status);
        // -FLT_MIN stretches the bar to the right edge. The status is copied into a string because
        // the overlay needs a null-terminated string, which a string_view does not promise.
        ImGui::ProgressBar(std::clamp(view.download_fraction, 0.0f, 1.0f), {-FLT_MIN, 0}, overlay.c_str());
        probe_item("settings.download_progress", view.download_status);
    } else if (!view.download_status.empty()) {
        text_wrapped(view.download_status, kText);
        probe_item("settings.download_status", view.download_status);
    }
}

void hotkeys_section(const SettingsView& view, SettingsResult& r) {
    SettingsValues& v = *view.values;
    heading("5. Горячие клавиши (работают глобально даже в трее)");
    text_wrapped("Формат: Ctrl+Shift+S, PrintScreen, Alt+V, F9 и т.п. После изменения нажмите «Применить сочетания».",
                 kMutedText, 11.5f);
    static constexpr const char* kLabels[5] = {"Скриншот области:", "Скриншот всего экрана:", "Запись области WebM:",
                                               "Запись экрана WebM:", "Только транскрибация:"};
    float label_w = 0;
    // The width of the longest label, so all five inputs start at the same x.
    for (const char* l : kLabels) label_w = std::max(label_w, text_width(l));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {12, 6});
    const float left = ImGui::GetCursorPosX();
    for (std::size_t i = 0; i < 5; ++i) {
        ImGui::AlignTextToFramePadding();
        text(kLabels[i], kText);
        // The extra 12 matches the pushed horizontal spacing between label and input.
        ImGui::SameLine(left + label_w + 12);
        // v.hotkeys is indexed 0 to 4 in the order of kLabels. Edits are only stored here; the
        // apply_hotkeys result reports when to use them.
        input_string(fmt::format("##hotkey{}", i).c_str(), v.hotkeys[i], 220);
        probe_item(fmt::format("settings.hotkey.{}", i), v.hotkeys[i]);
    }
    ImGui::PopStyleVar();
    gap(6);
    r.apply_hotkeys = button("⚡ Применить сочетания");
    probe_item("settings.apply_hotkeys");
    ImGui::SameLine();
    r.reset_hotkeys = button("↺ Сбросить по умолчанию");
    probe_item("settings.reset_hotkeys");
}

}  // namespace

int strength_percent(float strength) {
    // The negated test also catches zero, negative values and NaN, all of which show as 0%.
    if (!(strength > 0)) return 0;
    // Capping at 1e6 keeps the product at most 1e8, well within int range, before rounding; 0.42
    // gives 42.
    return static_cast<int>(std::lround(std::min(strength, 1e6f) * 100.0f));
}

// Percents above 100 cap at 1.0, so 150 gives 1.0.
float strength_from_percent(int percent) { return std::min(static_cast<float>(percent) / 100.0f, 1.0f); }

SettingsResult show_settings_page(const SettingsView& view) {
    SettingsResult r;
    // Without values nothing is drawn and every result field keeps its default.
    if (view.values == nullptr) return r;
    // The child's background is made fully transparent so the window behind shows through.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imvec4(with_alpha(kPanel, 0)));
    if (ImGui::BeginChild("settings_scroll", {0, 0}, false)) {
        // The inner braces destroy the PanelFrame before the 10-point gap is added. Only the
        // server block uses the inner width it is handed.
        auto section = [&](const char* id, auto&& body) {
            {
                PanelFrame frame(id);
                body(frame.inner_width());
            }
            gap(10);
        };
        section("server", [&](float w) { server_block(view, r, w); });
        section("recording", [&](float) { recording_section(view, r); });
        section("hardware", [&](float) { hardware_section(view, r); });
        section("models", [&](float) { models_section(view, r); });
        section("hotkeys", [&](float) { hotkeys_section(view, r); });
        ButtonLook save;
        save.fill = kGlowPurple;
        save.outline = kGlowPurple;
        r.save = styled_button("💾 Сохранить настройки", save);
        probe_item("settings.save");
    }
    // EndChild runs whether or not BeginChild returned true, as ImGui requires, and the style
    // colour is popped after it.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    return r;
}

}  // namespace zt::ui
